/*
 * Checks the splitting and the search for an IDR slice on short byte arrays, without sample
 * buffers. Only the sizes of the units are compared.
 */
#include "tools/camera/compressed_sample.h"

#include <gtest/gtest.h>

namespace lumivar {
namespace {

TEST(SplitLengthPrefixed, UnitsAreFoundAndEveryLengthStaysInsideTheData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int lengthSize;
        std::optional<std::vector<size_t>> sizes;  // nullopt: rejected
    };
    // "No data" and "empty unit" differ: no units against one unit of size 0. The huge length is
    // 4294967295 with one byte left, which would wrap around if added to a 32-bit position.
    const Case cases[] = {
        {"one unit", {0, 0, 0, 2, 0x65, 0x88}, 4, std::vector<size_t>{2}},
        {"two units", {0, 0, 0, 1, 0x06, 0, 0, 0, 2, 0x41, 0x9A}, 4, std::vector<size_t>{1, 2}},
        {"two-byte lengths", {0, 1, 0x65, 0, 1, 0x41}, 2, std::vector<size_t>{1, 1}},
        {"empty unit", {0, 0, 0, 0}, 4, std::vector<size_t>{0}},
        {"no data", {}, 4, std::vector<size_t>{}},
        {"length past the end", {0, 0, 0, 3, 0x65, 0x88}, 4, std::nullopt},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, 4, std::nullopt},
        {"ends inside a length field", {0, 0, 0, 1, 0x65, 0, 0}, 4, std::nullopt},
        {"unsupported length size", {0, 0, 1, 0x65}, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = splitLengthPrefixed(c.data, c.lengthSize);
        ASSERT_EQ(units.has_value(), c.sizes.has_value());
        // A refusal that was expected ends the case here, before the empty optionals are read.
        if (!units) {
            continue;
        }
        std::vector<size_t> sizes;
        for (const auto& unit : *units) {
            sizes.push_back(unit.size());
        }
        EXPECT_EQ(sizes, *c.sizes);
    }
}

TEST(StartsSequence, OnlyAnIdrSliceStartsASequence) {
    // The low five bits of the first byte are the type: 0x65 gives 5 (IDR slice), 0x41 gives 1 and
    // 0x06 gives 6 (SEI).
    const uint8_t idr[] = {0x65, 0x88};
    const uint8_t nonIdr[] = {0x41, 0x9A};
    const uint8_t sei[] = {0x06, 0x05};
    EXPECT_TRUE(startsSequence({sei, idr}));
    EXPECT_FALSE(startsSequence({sei, nonIdr}));
    EXPECT_FALSE(startsSequence({}));
}

}  // namespace
}  // namespace lumivar
