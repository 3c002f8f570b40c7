#pragma once
// Local date and time as days since 30 December 1899 (fraction = time of
// day). Zero means "not set".
#include <cstdint>

using TDateTime = double;

struct TDateTimeParts {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0;  // 1 = Sunday ... 7 = Saturday
};

namespace datetime {

// The current local date and time.
TDateTime Now();
TDateTime Encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);
TDateTimeParts Decode(TDateTime t);

// Local time minus UTC, in minutes, for the zone in force now (positive
// east of UTC). Throws EIdFailedToRetreiveTimeZoneInfo when the C library
// cannot tell.
int LocalUtcOffsetMinutes();

// Monotonic milliseconds, for timing and seeding.
std::uint64_t TickCount();

}  // namespace datetime
