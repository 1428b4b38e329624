// The control channel's lines: what either side writes reads back, and a line that is not one
// the other side could have written (a peer's garbage, a name that cannot be shown, a list
// longer than the service keeps) is refused with the reason rather than half read.
#include "shared/records/web_phone_control.h"

#include <gtest/gtest.h>

namespace lumivar::webphone {
namespace {

using std::chrono::system_clock;

// Whole seconds, because the round-trip test compares the time for equality and a reply whose
// "paired" is a fraction, such as 1.5, is expected to be refused.
const system_clock::time_point kPaired{std::chrono::seconds(1'800'000'000)};

// The values are picked so that mix-ups show: the two flags after the list differ, as do the
// phones' last fields, one id is a prefix of the other, and the second name holds a three-byte
// UTF-8 character.
ControlReply twoPhones() {
    return {{{{"phone-1", "Android phone (Chrome)", kPaired, true},
              {"phone-12", "iPhone (Safari) \xE2\x80\x94 Anna", kPaired, false}},
             true,
             false},
            ""};
}

TEST(WebPhoneControl, RequestsAndRepliesReadBackAsWritten) {
    // Both values of the allow flag are listed, so a writer or reader that ignored it would fail
    // on one of them.
    const ControlRequest requests[] = {
        {ControlRequestKind::phones, "", false},
        {ControlRequestKind::forget, "phone-7", false},
        {ControlRequestKind::pair, "", false},
        {ControlRequestKind::endPairing, "", false},
        {ControlRequestKind::allowNetwork, "", true},
        {ControlRequestKind::allowNetwork, "", false},
    };
    for (const ControlRequest& request : requests) {
        const std::string line = formatControlRequest(request);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        ASSERT_LE(line.size(), kMaxControlRequestBytes);
        const auto read = parseControlRequest(line);
        // An ASSERT, since the next line dereferences the result, which is valid only when parsing
        // succeeded.
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, request);
    }
    // An error travels together with the phone list and flags, so a reader that dropped the state
    // on seeing an error would fail here.
    ControlReply refused = twoPhones();
    refused.error = "phone-3 is not paired";
    for (const ControlReply& reply : {twoPhones(), refused, ControlReply{}}) {
        const std::string line = formatControlReply(reply);
        SCOPED_TRACE(line);
        const auto read = parseControlReply(line);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, reply);
    }
}

TEST(WebPhoneControl, AFullListFitsItsLine) {
    ControlReply full;
    // Counting from 100'000'001 gives every phone a distinct nine-digit number, so ids as well as
    // names take up room in the line.
    for (size_t index = 1; index <= kMaxPairedPhones; ++index) {
        full.state.phones.push_back({"phone-" + std::to_string(100'000'000 + index),
                                     std::string(kMaxPhoneNameBytes, 'n'), kPaired, true});
    }
    const std::string line = formatControlReply(full);
    EXPECT_LE(line.size(), kMaxControlReplyBytes);
    // The limit is inclusive: exactly kMaxPairedPhones entries must still be read.
    EXPECT_TRUE(parseControlReply(line));
}

TEST(WebPhoneControl, LinesNoPeerWouldWriteAreRefusedWithWhy) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // Each line is matched with its exact reason. An id needs a number from 1 up without leading
    // zeros, so phone-0 and phone-01 fail just as a missing id does, and nesting that is too deep
    // is reported like text that is no object.
    const Case requests[] = {
        {"", "not a JSON object"},
        {"[\"phones\"]", "not a JSON object"},
        {"{\"request\":\"phones\"", "not a JSON object"},
        {"{\"request\":7}", "no request"},
        {"{\"request\":\"shutdown\"}", "unknown request"},
        {"{\"request\":\"forget\"}", "forget names no phone"},
        {"{\"request\":\"forget\",\"phone\":\"../phone-1\"}", "forget names no phone"},
        {"{\"request\":\"forget\",\"phone\":\"phone-0\"}", "forget names no phone"},
        {"{\"request\":\"forget\",\"phone\":\"phone-01\"}", "forget names no phone"},
        {"{\"request\":\"allow-network\",\"allow\":\"yes\"}",
         "allow-network says neither true nor false"},
        {"{\"request\":\"phones\",\"x\":[[[[1]]]]}", "not a JSON object"},
    };
    for (const Case& test : requests) {
        SCOPED_TRACE(test.line);
        const auto read = parseControlRequest(test.line);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), test.reason);
    }
    // The padding alone is as long as a whole request may be, so the text around it takes the line
    // over the limit.
    const std::string tooLong =
        "{\"request\":\"phones\",\"pad\":\"" + std::string(kMaxControlRequestBytes, 'x') + "\"}";
    EXPECT_FALSE(parseControlRequest(tooLong));

    // Completes an entry and its reply with valid values, leaving the id or name written before it
    // as the only thing wrong.
    const std::string phoneTail =
        ",\"paired\":1800000000,\"connected\":false}],"
        "\"pairing\":false,\"allowNetwork\":true}";
    const std::string replies[] = {
        "{\"phones\":[],\"pairing\":false}",
        "{\"phones\":{},\"pairing\":false,\"allowNetwork\":true}",
        "{\"phones\":[{\"phone\":\"phone-1\",\"name\":\"\"" + phoneTail,
        "{\"phones\":[{\"phone\":\"phone-1\",\"name\":\"a\\nb\"" + phoneTail,
        "{\"phones\":[{\"phone\":\"phone-1\",\"name\":\"a\\u0085b\"" + phoneTail,
        "{\"phones\":[{\"phone\":\"phone-1\",\"name\":\"" +
            std::string(kMaxPhoneNameBytes + 1, 'n') + "\"" + phoneTail,
        "{\"phones\":[{\"phone\":\"telephone\",\"name\":\"a\"" + phoneTail,
        "{\"phones\":[{\"phone\":\"phone-1\",\"name\":\"a\",\"paired\":-5,\"connected\":false}],"
        "\"pairing\":false,\"allowNetwork\":true}",
        "{\"phones\":[{\"phone\":\"phone-1\",\"name\":\"a\",\"paired\":1.5,\"connected\":false}],"
        "\"pairing\":false,\"allowNetwork\":true}",
    };
    for (const std::string& line : replies) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parseControlReply(line));
    }
    ControlReply tooMany;
    // One entry over the limit, 33 for the 32 in the expected text. The names are short, so the
    // count and not the line's length is what gets reported.
    tooMany.state.phones.assign(kMaxPairedPhones + 1, {"phone-1", "a", kPaired, false});
    const auto many = parseControlReply(formatControlReply(tooMany));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "more than 32 phones");
}

TEST(WebPhoneControl, PhoneNamesAreShowableUtf8) {
    struct Case {
        std::string_view name;
        bool showable;
    };
    // Decoded without checks, C0 AF would give 2F, a slash that fits in one byte; ED A0 80 gives
    // U+D800; F4 90 80 80 gives U+110000; C2 85 gives U+0085. In a new case, a hex escape must not
    // be followed directly by a hex digit, which would be read as part of it.
    const Case cases[] = {
        {"Pixel 8 (Chrome)", true},
        {"T\xC3\xA9l\xC3\xA9phone", true},
        {"\xF0\x9F\x93\xB1 phone", true},
        {"", false},
        {"tab\there", false},
        {"del\x7F", false},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xC2\x85", false},          // a C1 control
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(isPhoneName(test.name), test.showable);
    }
    // The longest name allowed, then one byte more. The limit counts bytes, so a name with
    // multi-byte characters reaches it with fewer characters.
    EXPECT_TRUE(isPhoneName(std::string(kMaxPhoneNameBytes, 'a')));
    EXPECT_FALSE(isPhoneName(std::string(kMaxPhoneNameBytes + 1, 'a')));
}

TEST(WebPhoneControl, SocketIsInTheRuntimeFolderOnlyWhenThatIsAbsolute) {
    EXPECT_EQ(controlSocketPath("/run/user/1000"),
              std::filesystem::path("/run/user/1000/lumivar/web-phone.control"));
    // An empty path is the answer for no usable folder, so a caller has to test for it before
    // using the path.
    EXPECT_TRUE(controlSocketPath(nullptr).empty());
    EXPECT_TRUE(controlSocketPath("relative").empty());
}

}  // namespace
}  // namespace lumivar::webphone
