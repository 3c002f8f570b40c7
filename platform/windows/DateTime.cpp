// The clock and the time zone from the Windows API.
#include "platform/DateTime.h"

#include <windows.h>

#include "platform/EIdException.h"

namespace datetime {

TDateTime Now() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return Encode(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

int LocalUtcOffsetMinutes() {
    // The bias is UTC minus local time in minutes; the zone's state says
    // which extra bias is in force now.
    TIME_ZONE_INFORMATION tz;
    long bias = 0;
    switch (::GetTimeZoneInformation(&tz)) {
        case TIME_ZONE_ID_UNKNOWN:
            bias = tz.Bias;
            break;
        case TIME_ZONE_ID_STANDARD:
            bias = tz.Bias + tz.StandardBias;
            break;
        case TIME_ZONE_ID_DAYLIGHT:
            bias = tz.Bias + tz.DaylightBias;
            break;
        default:
            throw EIdFailedToRetreiveTimeZoneInfo("Failed attempting to retrieve time zone information.");
    }
    return static_cast<int>(-bias);
}

std::uint64_t TickCount() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

}  // namespace datetime
