/*
 * Converts between TDateTime day counts and calendar parts. Encode turns the date into days since
 * 1970 with a proleptic Gregorian formula, moves them to the 1899-12-30 origin and adds the time
 * of day as a fraction. Decode reverses this through whole milliseconds. Example: 2000-01-01 12:00
 * encodes to 10957 + 25569 + 0.5 = 36526.5.
 */
#include "platform/DateTime.h"

#include <cmath>

namespace datetime {
namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr long long kUnixEpochDays = 25569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end of the counted year.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    // Negative counts are floored to the earlier 400-year era because integer division truncates
    // toward zero.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

TDateTime Encode(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDays;
    double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
    return static_cast<double>(days) + frac;
}

TDateTimeParts Decode(TDateTime t) {
    TDateTimeParts p;
    // Round to the millisecond so that encoded values decode exactly.
    long long totalMs = std::llround(t * 86400000.0);
    long long days = totalMs / 86400000;
    long long ms = totalMs % 86400000;
    // A time before the origin leaves a negative remainder: t = -0.25 becomes days -1 and ms
    // 64800000, which is 1899-12-29 18:00.
    if (ms < 0) {
        ms += 86400000;
        --days;
    }
    CivilFromDays(days - kUnixEpochDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    // 1899-12-30 was a Saturday.
    long long dow = (days + 6) % 7;  // 0 = Sunday
    if (dow < 0) dow += 7;
    // Example: 1970-01-01 is day 25569; (25569 + 6) % 7 = 4, which gives dayOfWeek 5, Thursday.
    p.dayOfWeek = static_cast<int>(dow) + 1;
    return p;
}

}  // namespace datetime
