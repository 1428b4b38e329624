/*
 * Checks that node names are stable, distinct and limited to a small set of characters, and that
 * the node's properties follow the device description. Most expectations are literal names: a
 * change to the escaping or the prefix fails here, and would also rename nodes that users'
 * settings may refer to.
 */
#include "tools/camera/serve/node_naming.h"

#include <gtest/gtest.h>

#include <set>

namespace lumivar {
namespace {

// Accepts '_' and '.' on top of the characters a UID keeps, because the escapes and the prefix
// bring them in.
bool isSafe(const std::string& name) {
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

TEST(NodeName, IsMadeFromTheUIDSafelyAndTellsDistinctUIDsApart) {
    struct Case {
        const char* what;
        std::optional<std::string> uid;
        std::string expected;
    };
    // The UID "a_3ab" is spelled like the escaped form of "a:b"; without escaping '_' itself, the
    // two would get the same name.
    const Case cases[] = {
        {"plain UID kept", "LumivarCamera-1", "lumivar.LumivarCamera-1"},
        {"separators escaped", "a:b/c d", "lumivar.a_3ab_2fc_20d"},
        {"the escape itself escaped", "a_3ab", "lumivar.a_5f3ab"},
        {"dots escaped: only ours separate", "x.y", "lumivar.x_2ey"},
        {"bytes above 127 escaped", "caf\xc3\xa9", "lumivar.caf_c3_a9"},
        {"no UID: the object number", std::nullopt, "lumivar.device-42"},
        {"empty UID: the object number", "", "lumivar.device-42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nodeNameFor(c.uid, 42), c.expected);
    }
}

TEST(NodeName, UIDsThatLookAlikeOnceEscapedStayDistinct) {
    const std::string uids[] = {"a:b", "a/b", "a_3ab", "a-b", "a b", "a.b"};
    std::set<std::string> names;
    for (const std::string& uid : uids) {
        const std::string name = nodeNameFor(uid, 1);
        EXPECT_TRUE(isSafe(name)) << name;
        names.insert(name);
    }
    // A set drops repeats, so a smaller count means that two UIDs got the same name.
    EXPECT_EQ(names.size(), std::size(uids));
}

TEST(NodeName, ALongUIDIsCutAndKeptApartByItsHashTheSameInEveryRun) {
    // The two UIDs differ only in their last character, far behind the 80 characters kept, so the
    // names can differ only through the hash.
    const std::string base(200, 'x');
    const std::string first = nodeNameFor(base + "1", 1);
    const std::string second = nodeNameFor(base + "2", 1);
    EXPECT_LE(first.size(), 120u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(isSafe(first)) << first;
    // FNV-1a of the whole UID, so the name does not change between runs or builds.
    EXPECT_EQ(nodeNameFor(base + "1", 7), first);
    // The hash is 16 hex digits, which puts its hyphen 17 characters from the end.
    EXPECT_EQ(first.substr(first.size() - 17, 1), "-");
}

TEST(NodeProperties, ShowTheDeviceNameAndRankBelowRealWebcams) {
    DeviceDescription device;
    device.id = 3;
    device.uid = "phone-1";
    device.name = "Lumivar";
    NodeProperties properties = nodePropertiesFor(device);
    EXPECT_EQ(properties.name, "lumivar.phone-1");
    EXPECT_EQ(properties.description, "Lumivar");
    EXPECT_EQ(properties.nick, "Lumivar");
    // The session manager gives V4L2 cameras 1000 - 10 N; ours must stay under any of them.
    EXPECT_LT(properties.prioritySession, 1000 - 10 * 10);
    EXPECT_GT(properties.prioritySession, 0);

    // With no device name the description must fall back to a text users can read, not stay empty.
    device.name.reset();
    EXPECT_FALSE(nodePropertiesFor(device).description.empty());
}

}  // namespace
}  // namespace lumivar
