/*
 * Checks endpoint reading from a single entry up to the merged list of a whole environment. The
 * earlier tests run tables of texts through the parsers and compare ids, reasons and log lines.
 * Those for the whole environment set variables, write real files in a temporary folder and ask
 * configuredPeerEndpoints for the result. Log lines are gathered by LinkLogLines, which must exist
 * before the parser under test is called. Table rows go into SCOPED_TRACE, so a failure inside a
 * loop names its row.
 */
#include "shared/link/channel/peer_endpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system/private_file.h"
#include "platform/system/system_log.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

// Keeps the order and any repeats, so comparing the result also checks the order of the endpoints
// and that duplicates were dropped.
std::vector<std::string> ids(const std::vector<PeerEndpoint>& endpoints) {
    std::vector<std::string> out;
    for (const auto& endpoint : endpoints) {
        out.push_back(endpoint.id);
    }
    return out;
}

// Here a refusal is just nullopt, since parsePeerEndpoint drops the reason; the wording of the
// reasons is checked in the next test.
TEST(PeerEndpoints, ParsesHostAndPortAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<PeerEndpoint> expected;
    };
    // The ports sit on both sides of each limit: 1 and 65535 are taken, 0 and 65536 refused.
    // Accepted rows spell out all three fields, which shows that the id loses outer white space
    // but keeps its brackets, while the host loses them.
    const Case cases[] = {
        {"192.168.1.20:47630", PeerEndpoint{"192.168.1.20:47630", "192.168.1.20", 47630}},
        {"phone.local:1", PeerEndpoint{"phone.local:1", "phone.local", 1}},
        {"  phone:65535\t", PeerEndpoint{"phone:65535", "phone", 65535}},
        {"[::1]:47630", PeerEndpoint{"[::1]:47630", "::1", 47630}},
        {"[fe80::1%eth0]:1", std::nullopt},
        {"phone", std::nullopt},
        {"phone:", std::nullopt},
        {":47630", std::nullopt},
        {"phone:0", std::nullopt},
        {"phone:65536", std::nullopt},
        {"phone:123456", std::nullopt},
        {"phone:+80", std::nullopt},
        {"phone:80x", std::nullopt},
        {"::1:47630", std::nullopt},
        {"[]:47630", std::nullopt},
        {"two words:80", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePeerEndpoint(c.text), c.expected);
    }
}

// The reasons are compared word for word because they end up in the log lines, which later tests
// also compare in full.
TEST(PeerEndpoints, SaysWhyTextIsNoEndpoint) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The out-of-range rows fail in different ways: 99999 and 0 by value, "000080" by its six
    // digits although it reads as 80, and the twenty-digit number also by overflowing the
    // conversion.
    const Case cases[] = {
        {"nonsense", "no port (expected host:port)"},
        {"phone:", "no port after the ':'"},
        {"phone:99999", "port 99999 is not from 1 to 65535"},
        {"phone:0", "port 0 is not from 1 to 65535"},
        {"phone:000080", "port 000080 is not from 1 to 65535"},
        {"phone:99999999999999999999", "port 99999999999999999999 is not from 1 to 65535"},
        {"phone:80x", "port \"80x\" is not a number"},
        {"phone:+80", "port \"+80\" is not a number"},
        {":47630", "no host before the port"},
        {"::1:47630",
         "host \"::1\" holds ':'; an IPv6 address goes in brackets, as in [::1]:47630"},
        {"[phone:80", "host \"[phone\" has an unmatched bracket"},
        {"two words:80", "host \"two words\" holds white space"},
        {"[]:47630", "no address between the brackets"},
        {"[fe80::1%eth0]:1", "\"fe80::1%eth0\" is not an IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = readPeerEndpoint(c.text);
        // Leaves the test if a text is accepted after all, since there would then be no error to
        // compare on the next line.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.reason);
    }
    // A success for contrast, through the same function: the blanks around the text are missing
    // from the id.
    EXPECT_EQ(readPeerEndpoint(" [::1]:47630 ").value(),
              (PeerEndpoint{"[::1]:47630", "::1", 47630}));
}

// The link's log lines while it lives.
class LinkLogLines {
  public:
    // The capture holds this object's address, so the object has to stay where it was built; a
    // copy would not receive the lines.
    LinkLogLines() {
        setSystemLogCapture([this](LogLevel level, std::string_view, std::string_view category,
                                   std::string_view text) {
            // Lines of other categories are passed over, so unrelated logging cannot upset a
            // comparison. A link line at another level than error fails the test but is still
            // recorded.
            if (category == "link") {
                EXPECT_EQ(level, LogLevel::error);
                // The text arrives as a view, so it is copied into a string that can be read after
                // the log call has returned.
                lines.emplace_back(text);
            }
        });
    }
    // Replaces the capture before lines is destroyed; a later log call would otherwise write into
    // a dead object.
    ~LinkLogLines() { setSystemLogCapture({}); }
    std::vector<std::string> lines;
};

TEST(PeerEndpoints, VariableListsCommaSeparatedEntriesAndNamesEachItCannotRead) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::string> expected;
        std::vector<std::string> logged;
    };
    // The value " a:1 ,, b:2 ," is cut into four entries, two of them blank, and the blank ones
    // leave no log line. In "x,a:1,y:99999" the good entry between two bad ones is still kept, and
    // the bad ones are logged in their order.
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"one", "a:1", {"a:1"}, {}},
        {"whitespace and empty entries", " a:1 ,, b:2 ,", {"a:1", "b:2"}, {}},
        {"a malformed entry is skipped and logged",
         "a:1, nonsense ,b:2",
         {"a:1", "b:2"},
         {"ignoring peer entry \"nonsense\" in LUMIVAR_PEERS: no port (expected host:port)"}},
        {"each malformed entry is logged",
         "x,a:1,y:99999",
         {"a:1"},
         {"ignoring peer entry \"x\" in LUMIVAR_PEERS: no port (expected host:port)",
          "ignoring peer entry \"y:99999\" in LUMIVAR_PEERS: port 99999 is not from 1 to "
          "65535"}},
        {"a repeat is kept once", "a:1,b:2,a:1", {"a:1", "b:2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop so that each row starts with no lines and is compared with its own
        // alone.
        LinkLogLines log;
        EXPECT_EQ(ids(parsePeersVariable(c.value)), c.expected);
        EXPECT_EQ(log.lines, c.logged);
    }
}

TEST(PeerEndpoints, FileListsOneEntryPerLineWithComments) {
    struct Case {
        const char* name;
        const char* contents;
        std::vector<std::string> expected;
    };
    // In the CRLF row the '\r' stays on the line after the split at '\n' and goes when the entry
    // is trimmed. "a:1,b:2" is one entry here: split at the last ':', its host is "a:1,b", which
    // is refused for the ':' it holds.
    const Case cases[] = {
        {"empty", "", {}},
        {"lines", "a:1\nb:2\n", {"a:1", "b:2"}},
        {"no final newline, CRLF", "a:1\r\nb:2", {"a:1", "b:2"}},
        {"comments and blank lines", "# phones\n\n  a:1  # desk\n#b:2\n", {"a:1"}},
        {"a malformed line is skipped", "a:1\nb\nc:3\n", {"a:1", "c:3"}},
        {"commas are not separators here", "a:1,b:2\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(parsePeersFile(c.contents)), c.expected);
    }
}

TEST(PeerEndpoints, FileNamesEachLineItCannotReadByPathAndNumber) {
    LinkLogLines log;
    EXPECT_EQ(ids(parsePeersFile("# phones\na:1\nphone:65536 # desk\n", "/cfg/lumivar/peers")),
              std::vector<std::string>{"a:1"});
    EXPECT_EQ(log.lines, std::vector<std::string>{"ignoring peer entry \"phone:65536\" in "
                                                  "/cfg/lumivar/peers line 3: port 65536 is not "
                                                  "from 1 to 65535"});
}

TEST(PeerEndpoints, FileLocationFollowsXdgConfigHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // An empty or relative XDG_CONFIG_HOME gives the same path as an unset one, and with neither
    // variable the path is empty.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/lumivar/peers"},
        {nullptr, "/home/u", "/home/u/.config/lumivar/peers"},
        {"", "/home/u", "/home/u/.config/lumivar/peers"},
        {"relative", "/home/u", "/home/u/.config/lumivar/peers"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Null pointers are swapped for a word first, because building a std::string from nullptr
        // is undefined.
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(peersFilePath(c.xdg, c.home), c.expected);
    }
}

TEST(PeerEndpoints, VariableWinsOverTheFileEvenWhenEmpty) {
    const testing::TemporaryFolder dir("lumivar-peers");
    std::filesystem::create_directories(dir / "lumivar");
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before anything reads it.
    std::ofstream(dir / "lumivar" / "peers") << "file:1\n";
    testing::ScopedEnvironment environment{{"XDG_CONFIG_HOME", dir.path()}};

    struct Case {
        const char* variable;  // nullptr: unset
        std::vector<std::string> expected;
    };
    // The file stays in place for all rows, so the last one shows that an empty variable hides it
    // and does not fall back to it.
    const Case cases[] = {
        {nullptr, {"file:1"}},
        {"env:2", {"env:2"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        environment.assign("LUMIVAR_PEERS", c.variable);
        EXPECT_EQ(ids(configuredPeerEndpoints()), c.expected);
    }
    // The last row left the variable set to "", which gives no phones by itself; it has to be
    // unset for the call below to get as far as looking for the file.
    environment.unset("LUMIVAR_PEERS");
    std::filesystem::remove(dir / "lumivar" / "peers");
    EXPECT_TRUE(configuredPeerEndpoints().empty()) << "a missing file means no phones";
}

TEST(PeerEndpoints, BrowserPhoneEndpointsAreLoopbackAddressesAndPortsOnePerLine) {
    struct Case {
        const char* name;
        const char* contents;
        const char* expected;  // the ids joined by ',', or the reason
    } const cases[] = {
        {"IPv4 loopback", "127.0.0.1:47631\n", "127.0.0.1:47631"},
        {"IPv6 loopback", " [::1]:47631 ", "[::1]:47631"},
        {"one per phone", "127.0.0.1:1\n[::1]:2\n\n127.0.0.1:3\n",
         "127.0.0.1:1,[::1]:2,127.0.0.1:3"},
        {"a phone listed twice", "127.0.0.1:1\n127.0.0.1:1\n", "127.0.0.1:1"},
        {"a LAN address", "192.168.1.20:47631",
         "line 1: host \"192.168.1.20\" is not 127.0.0.1 or [::1]"},
        {"a host name among good lines", "127.0.0.1:1\nlocalhost:47631\n",
         "line 2: host \"localhost\" is not 127.0.0.1 or [::1]"},
        {"two endpoints on a line", "127.0.0.1:1 127.0.0.1:2", "line 1: more than one endpoint"},
        {"no port", "127.0.0.1", "line 1: no port (expected host:port)"},
        {"nothing", "\n \n", "no endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readLocalPhoneEndpoints(c.contents);
        std::string got;
        if (read) {
            for (const auto& endpoint : *read) {
                got += (got.empty() ? "" : ",") + endpoint.id;
            }
        }
        // One column serves both outcomes: the joined ids when the text was read, otherwise the
        // reason.
        EXPECT_EQ(read ? got : read.error(), c.expected);
    }
    std::string many;
    // The ports run from 1 to 65, all different, because repeats would be dropped and never reach
    // the limit of 64.
    for (size_t port = 1; port <= kMaxLocalPhoneEndpoints + 1; ++port) {
        many += "127.0.0.1:" + std::to_string(port) + "\n";
    }
    EXPECT_FALSE(readLocalPhoneEndpoints(many));
    EXPECT_EQ(localPhoneEndpointPath("/run/user/1000"),
              "/run/user/1000/lumivar/web-phone.endpoint");
    EXPECT_EQ(localPhoneEndpointPath("relative"), "");
    EXPECT_EQ(localPhoneEndpointPath(nullptr), "");
}

// The endpoint file joins whatever LUMIVAR_PEERS or the peers file list, and only while it is
// the user's own.
TEST(PeerEndpoints, BrowserPhoneEndpointFileJoinsTheListedPhonesWhilePrivate) {
    const testing::TemporaryFolder dir("lumivar-runtime");
    const auto file = dir / "lumivar" / "web-phone.endpoint";
    // Written with writePrivateFile because the mode of a file made by a plain stream depends on
    // the umask, and readPrivateFile could then refuse it.
    const auto written = writePrivateFile(file, "127.0.0.1:47631\n127.0.0.1:47632\n");
    ASSERT_TRUE(written.has_value()) << written.error();
    // Port 47631 is both in the variable and in the file, so the merged list must hold it once, at
    // the place the variable gave it.
    testing::ScopedEnvironment environment{{"XDG_RUNTIME_DIR", dir.path()},
                                           {"LUMIVAR_PEERS", "env:2, 127.0.0.1:47631"}};
    EXPECT_EQ(ids(configuredPeerEndpoints()),
              (std::vector<std::string>{"env:2", "127.0.0.1:47631", "127.0.0.1:47632"}))
        << "listed once";
    // Now both loopback phones come from the file alone, and they follow the listed one in file
    // order.
    environment.set("LUMIVAR_PEERS", "env:2");
    EXPECT_EQ(ids(configuredPeerEndpoints()),
              (std::vector<std::string>{"env:2", "127.0.0.1:47631", "127.0.0.1:47632"}));
    // Adding the bit leaves the owner's permissions as they were, so the refusal below comes from
    // the group's write access and not from a file that can no longer be read.
    std::filesystem::permissions(file, std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::add);
    // Both endpoints of the file are gone while the listed phone stays: a refused file does not
    // affect the other source.
    EXPECT_EQ(ids(configuredPeerEndpoints()), (std::vector<std::string>{"env:2"}))
        << "a file others may write is not trusted";
}

}  // namespace
}  // namespace lumivar
