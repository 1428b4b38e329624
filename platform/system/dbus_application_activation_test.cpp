/*
 * Checks how desktop ids map to bus addresses: a table of accepted and refused ids, then the
 * length limit from both sides. It calls only busApplicationAddress, so no session bus is needed.
 */
#include "platform/system/internal/dbus_application_activation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lumivar::platform::busApplicationAddress;

TEST(BusApplicationAddress, ComesFromTheDesktopIdOrNotAtAll) {
    struct Case {
        const char* name;
        std::string desktopId;
        const char* busName;  // nullptr: no address
        const char* objectPath;
    };
    // The refused rows fail at different places: a missing suffix before the name is looked at, an
    // empty stem at the length check, the others inside the element loop or at its final count.
    const Case cases[] = {
        {"reverse domain name", "org.example.Viewer.desktop", "org.example.Viewer",
         "/org/example/Viewer"},
        {"dash becomes underscore in the path only", "org.example.Photo-Viewer.desktop",
         "org.example.Photo-Viewer", "/org/example/Photo_Viewer"},
        {"underscores and digits after the first character", "org.example_2.v2.desktop",
         "org.example_2.v2", "/org/example_2/v2"},
        {"one element", "viewer.desktop", nullptr, nullptr},
        {"empty element", "org..Viewer.desktop", nullptr, nullptr},
        {"leading dot", ".org.example.desktop", nullptr, nullptr},
        {"element starting with a digit", "org.2example.Viewer.desktop", nullptr, nullptr},
        {"space", "org.example.Photo Viewer.desktop", nullptr, nullptr},
        {"slash", "org.example/Viewer.desktop", nullptr, nullptr},
        {"unique-name colon", ":1.42.desktop", nullptr, nullptr},
        {"non-ASCII", "org.example.Vi\xc3\xa9wer.desktop", nullptr, nullptr},
        {"no .desktop suffix", "org.example.Viewer", nullptr, nullptr},
        {"nothing before the suffix", ".desktop", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = busApplicationAddress(c.desktopId);
        // A refused id has no object path to compare either, so the row ends here.
        if (!c.busName) {
            EXPECT_FALSE(address.has_value());
            continue;
        }
        // ASSERT rather than EXPECT: it leaves the test before an empty optional would be
        // dereferenced.
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->busName, c.busName);
        EXPECT_EQ(address->objectPath, c.objectPath);
    }
}

// The limit covers the name without its suffix: 2 + 253 = 255 bytes pass although the whole id has
// 263, and one more b makes 256 and is refused.
TEST(BusApplicationAddress, NameLengthIsCappedAt255Bytes) {
    const std::string longest = "a." + std::string(253, 'b');
    const auto address = busApplicationAddress(longest + ".desktop");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->busName, longest);
    EXPECT_FALSE(busApplicationAddress(longest + "b.desktop").has_value());
}

}  // namespace
