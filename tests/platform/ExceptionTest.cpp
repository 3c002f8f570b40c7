/*
 * Throws each exception type and checks that ClassName, called through the base Exception
 * reference, gives the thrown class's own name.
 */
#include <gtest/gtest.h>

#include "platform/EIdException.h"

TEST(Exceptions, EveryClassPrintsItsOwnName) {
    // Returns an empty string when nothing is thrown, so a thrower that does not throw fails the
    // comparison.
    auto name = [](auto&& thrower) -> std::string {
        try {
            thrower();
        } catch (const Exception& e) {
            return e.ClassName();
        }
        return "";
    };
    EXPECT_EQ(name([] { throw EIdException("x"); }), "EIdException");
    EXPECT_EQ(name([] { throw EFOpenError("x"); }), "EFOpenError");
    EXPECT_EQ(name([] { throw EIdFailedToRetreiveTimeZoneInfo("x"); }), "EIdFailedToRetreiveTimeZoneInfo");
    EXPECT_EQ(name([] { throw EReadError(); }), "EReadError");
}
