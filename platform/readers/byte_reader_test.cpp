/*
 * Checks ByteReader on one small buffer: integers in both byte orders, the failure that sticks,
 * and spans that point into the buffer. A fresh reader is built for each integer read, because a
 * read moves the position and a failure is never cleared.
 */
#include "platform/readers/byte_reader.h"

#include <gtest/gtest.h>

#include <array>

namespace lumivar {
namespace {

// No two bytes are alike, so a swapped or shifted byte changes the result.
constexpr std::array<uint8_t, 8> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ByteReaderTest, ReadsIntegersInBothByteOrders) {
    struct Case {
        const char* name;
        uint64_t (*read)(ByteReader&);
        uint64_t expected;
        size_t width;
    };
    // The lambdas capture nothing, so they convert to the plain function pointer, and each widens
    // its result to uint64_t for one shared comparison.
    static const Case kCases[] = {
        {"u8", [](ByteReader& r) -> uint64_t { return r.u8(); }, 0x01, 1},
        {"u16be", [](ByteReader& r) -> uint64_t { return r.u16be(); }, 0x0102, 2},
        {"u32be", [](ByteReader& r) -> uint64_t { return r.u32be(); }, 0x01020304, 4},
        {"u64be", [](ByteReader& r) -> uint64_t { return r.u64be(); }, 0x0102030405060708, 8},
        {"u16le", [](ByteReader& r) -> uint64_t { return r.u16le(); }, 0x0201, 2},
        {"u32le", [](ByteReader& r) -> uint64_t { return r.u32le(); }, 0x04030201, 4},
        {"u64le", [](ByteReader& r) -> uint64_t { return r.u64le(); }, 0x0807060504030201, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ByteReader reader(kBytes);
        EXPECT_EQ(c.read(reader), c.expected);
        EXPECT_TRUE(reader.ok());
        EXPECT_EQ(reader.position(), c.width);
        EXPECT_EQ(reader.remaining(), kBytes.size() - c.width);
    }
}

TEST(ByteReaderTest, ReadPastTheEndFailsAndStaysFailed) {
    // The length given is 6 although the array goes on, so the reader has to stop at its own
    // bound.
    ByteReader reader(kBytes.data(), 6);
    EXPECT_EQ(reader.u32be(), 0x01020304u);
    EXPECT_EQ(reader.u32be(), 0u);  // only two bytes left
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.remaining(), 0u);
    // The two bytes that were left are not handed out after the failure.
    EXPECT_EQ(reader.u8(), 0u);
    EXPECT_TRUE(reader.bytes(1).empty());
    EXPECT_FALSE(reader.ok());
}

TEST(ByteReaderTest, SpansPointIntoTheBufferAndAreBounded) {
    ByteReader reader(kBytes);
    reader.skip(2);
    const std::span<const uint8_t> middle = reader.bytes(3);
    ASSERT_EQ(middle.size(), 3u);
    // Equal addresses show that the span is a view and not a copy.
    EXPECT_EQ(middle.data(), kBytes.data() + 2);
    EXPECT_TRUE(reader.ok());
    // A huge count must not wrap the position around.
    EXPECT_TRUE(reader.bytes(SIZE_MAX).empty());
    EXPECT_FALSE(reader.ok());
}

}  // namespace
}  // namespace lumivar
