/*
 * Feeds isValidUTF8 one short byte string for each kind of good or malformed sequence and compares
 * the verdict.
 */
#include "platform/readers/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    // Built from a C string, which ends at the first zero byte, so no case can hold one.
    std::string bytes;
    bool valid;
};

TEST(UTF8, AcceptsWellFormedAndRejectsEachKindOfMalformedSequence) {
    // In the truncated case the lead byte E2 at index 2 needs two more bytes but only one follows.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "Phone 15", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x93\xB7", true},
        {"lone continuation", "\x80", false},
        {"overlong two-byte", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at end", "ok\xE2\x82", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"invalid lead byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lumivar::platform::isValidUTF8(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                 c.bytes.size()),
                  c.valid);
    }
}

}  // namespace
