// The clock and the time zone from the C library.
#include "platform/DateTime.h"

#include <chrono>
#include <ctime>

#include "platform/EIdException.h"

namespace datetime {

// Takes one system_clock reading for both parts, so the seconds from localtime_r and the
// milliseconds describe the same instant.
TDateTime Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t tt = system_clock::to_time_t(now);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) {
        throw EIdFailedToRetreiveTimeZoneInfo("Failed attempting to retrieve time zone information.");
    }
    // Milliseconds within the current second: an epoch count of 1700000000123 ms gives 123.
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return Encode(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

int LocalUtcOffsetMinutes() {
    std::time_t tt = std::time(nullptr);
    std::tm tm{};
    if (tt == static_cast<std::time_t>(-1) || !localtime_r(&tt, &tm)) {
        throw EIdFailedToRetreiveTimeZoneInfo("Failed attempting to retrieve time zone information.");
    }
    // tm_gmtoff counts seconds east of UTC, so +7200 becomes 120 and -18000 becomes -300.
    return static_cast<int>(tm.tm_gmtoff / 60);
}

std::uint64_t TickCount() {
    using namespace std::chrono;
    // steady_clock does not move when the wall clock is set, so the difference of two calls is the
    // time that passed.
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace datetime
