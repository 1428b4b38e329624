/*
 * Checks the byte-stream helpers on short hand-written streams, where every offset can be counted
 * by eye. Splitting is tested first, since the rewrite to long start codes is built on it; the
 * keyframe test does its own scan and stops at the first slice. The tables name each case through
 * SCOPED_TRACE, so a failure shows which stream it came from.
 */
#include "tools/phone/annex_b.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar::phone {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(AnnexB, FindsUnitsBehindShortAndLongStartCodes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<NalUnitSpan> expected;
    };
    // Expected values are offset, size and type. In the long-then-short case the second code
    // occupies bytes 6 to 8, so the header is at 9, and 0x68 & 0x1F gives 8. With trailing zeros
    // the next code is found at 9, and the end moves back from 9 to 6, leaving size 2.
    const Case cases[] = {
        {"empty", {}, {}},
        {"no start code", {0x67, 0x42, 0x00}, {}},
        {"long then short start code",
         {0, 0, 0, 1, 0x67, 0x42,  // SPS behind 00 00 00 01
          0, 0, 1, 0x68, 0xCE},    // PPS behind 00 00 01
         {{4, 2, 7}, {9, 2, 8}}},
        {"leading garbage skipped",
         {0xAB, 0xCD, 0, 0, 1, 0x65, 0x88},  // bytes before the first start code
         {{5, 2, 5}}},
        {"trailing zero bytes belong to no unit",
         {0, 0, 0, 1, 0x06, 0x05, 0, 0,  // SEI, then trailing_zero_8bits
          0, 0, 0, 1, 0x41, 0x9A},
         {{4, 2, 6}, {12, 2, 1}}},
        {"empty unit between two start codes dropped", {0, 0, 1, 0, 0, 1, 0x67, 0x42}, {{6, 2, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = findNalUnits(c.stream);
        // Must stop the test on a mismatch, because the loop below indexes expected with the count
        // of units.
        ASSERT_EQ(units.size(), c.expected.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].offset, c.expected[i].offset) << i;
            EXPECT_EQ(units[i].size, c.expected[i].size) << i;
            EXPECT_EQ(units[i].type, c.expected[i].type) << i;
        }
    }
}

TEST(AnnexB, RewritesEveryStartCodeToFourBytes) {
    const Bytes stream = {0, 0, 1, 0x67, 0x42,         // SPS, short code
                          0, 0, 0, 1,    0x68, 0xCE,   // PPS, long code
                          0, 0, 1, 0x65, 0x88, 0x84};  // IDR slice, short code
    // The two short codes grow by one byte each, 17 bytes becoming 19. The zero that opens the
    // long code must not stay with the SPS before it, or the output would hold one byte more.
    const Bytes expected = {0,    0,    0, 1, 0x67, 0x42, 0,    0,    0,   1,
                            0x68, 0xCE, 0, 0, 0,    1,    0x65, 0x88, 0x84};
    EXPECT_EQ(withLongStartCodes(stream), expected);
}

TEST(AnnexB, KeyframeIsDecidedByTheFirstSlice) {
    struct Case {
        const char* name;
        Bytes stream;
        bool idr;
    };
    const Case cases[] = {
        {"parameter sets then IDR slice", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88}, true},
        {"non-IDR slice", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x41, 0x9A}, false},
        {"parameter sets only", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}, false},
        // Bytes inside the first slice that look like an IDR header are picture data.
        {"IDR look-alike after a non-IDR slice", {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x65}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containsIdrSlice(c.stream), c.idr);
    }
}

}  // namespace
}  // namespace lumivar::phone
