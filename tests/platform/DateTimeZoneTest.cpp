// The zone of a POSIX process follows TZ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/DateTime.h"

TEST(DateTime, LocalOffsetFollowsTZ) {
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "UTC-5:30", 1);  // POSIX sign: east of UTC
    tzset();
    EXPECT_EQ(datetime::LocalUtcOffsetMinutes(), 330);
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(datetime::LocalUtcOffsetMinutes(), -300);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
