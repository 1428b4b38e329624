/*
 * Checks the endpoint parsers, the choice of the peers file's path and the precedence of the
 * variable over the file. The tests run tables of cases, with SCOPED_TRACE naming the case that
 * failed. The parser and path tests pass their input as arguments, while the last test changes the
 * process's environment and writes a real file, so it clears both when it ends.
 */
#include "shared/link/peer_endpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system_log.h"

namespace lumivar {
namespace {

// Reduces endpoints to their id texts, so the list tests compare which entries were kept and in
// what order; host and port are compared in the first test.
std::vector<std::string> ids(const std::vector<PeerEndpoint>& endpoints) {
    std::vector<std::string> out;
    for (const auto& endpoint : endpoints) {
        out.push_back(endpoint.id);
    }
    return out;
}

TEST(PeerEndpoints, ParsesHostAndPortAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<PeerEndpoint> expected;
    };
    // The refused cases reach different checks: phone:123456 fails on length, phone:65536 on
    // range, phone:+80 on the digit test, and [fe80::1%eth0]:1 on the characters allowed between
    // brackets.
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

TEST(PeerEndpoints, VariableListsCommaSeparatedEntries) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::string> expected;
        size_t logLines;
    };
    // In x,a:1,y:0 the x has no colon and y:0 has port zero, so two lines are logged and a:1
    // remains. Empty entries and repeats are dropped without a log line.
    const Case cases[] = {
        {"empty", "", {}, 0},
        {"one", "a:1", {"a:1"}, 0},
        {"whitespace and empty entries", " a:1 ,, b:2 ,", {"a:1", "b:2"}, 0},
        {"a malformed entry is skipped and logged", "a:1,nonsense,b:2", {"a:1", "b:2"}, 1},
        {"each malformed entry is logged", "x,a:1,y:0", {"a:1"}, 2},
        {"a repeat is kept once", "a:1,b:2,a:1", {"a:1", "b:2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t logged = 0;
        // The callback counts only the "link" category, adding one for each match, so log lines
        // from elsewhere do not disturb the count.
        setSystemLogCapture([&logged](LogLevel, std::string_view, std::string_view category,
                                      std::string_view) { logged += category == "link"; });
        EXPECT_EQ(ids(parsePeersVariable(c.value)), c.expected);
        // The callback holds a reference to logged, so it is replaced before that variable goes
        // out of scope at the end of the iteration.
        setSystemLogCapture({});
        EXPECT_EQ(logged, c.logLines);
    }
}

TEST(PeerEndpoints, FileListsOneEntryPerLineWithComments) {
    struct Case {
        const char* name;
        const char* contents;
        std::vector<std::string> expected;
    };
    // In the last case the line splits at its last colon into host a:1,b and port 2, and the colon
    // in that host makes the whole line malformed.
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

TEST(PeerEndpoints, FileLocationFollowsXdgConfigHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/lumivar/peers"},
        {nullptr, "/home/u", "/home/u/.config/lumivar/peers"},
        {"", "/home/u", "/home/u/.config/lumivar/peers"},
        {"relative", "/home/u", "/home/u/.config/lumivar/peers"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so unset values are replaced by a
        // label first.
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(peersFilePath(c.xdg, c.home), c.expected);
    }
}

TEST(PeerEndpoints, VariableWinsOverTheFileEvenWhenEmpty) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("lumivar-peers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "lumivar");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(dir / "lumivar" / "peers") << "file:1\n";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    struct Case {
        const char* variable;  // nullptr: unset
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, {"file:1"}},
        {"env:2", {"env:2"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        if (c.variable) {
            ::setenv("LUMIVAR_PEERS", c.variable, 1);
        } else {
            ::unsetenv("LUMIVAR_PEERS");
        }
        EXPECT_EQ(ids(configuredPeerEndpoints()), c.expected);
    }
    ::unsetenv("LUMIVAR_PEERS");
    // Only the file goes, so its directory still exists. LUMIVAR_PEERS had to be unset first: the
    // last case left it empty, which would give an empty list without the file being looked for.
    std::filesystem::remove(dir / "lumivar" / "peers");
    EXPECT_TRUE(configuredPeerEndpoints().empty()) << "a missing file means no phones";
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumivar
