#include "platform/readers/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar {
namespace {

TEST(BitReaderTest, ReadsFixedWidthFieldsMostSignificantBitFirst) {
    const std::vector<uint8_t> bytes{0b1011'0011, 0xFF, 0x00, 0x12, 0x34};
    BitReader reader(bytes);
    EXPECT_EQ(reader.bits(1), 1u);
    EXPECT_EQ(reader.bits(3), 0b011u);
    EXPECT_FALSE(reader.flag());
    EXPECT_EQ(reader.bits(3), 0b011u);
    EXPECT_EQ(reader.bits(32), 0xFF001234u);  // a field that spans byte boundaries
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.bitsRemaining(), 0u);
}

TEST(BitReaderTest, DecodesExpGolombCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t ue;
        int32_t se;
    };
    static const Case kCases[] = {
        {"1 -> 0", {0b1000'0000}, 0, 0},
        {"010 -> 1", {0b0100'0000}, 1, 1},
        {"011 -> 2", {0b0110'0000}, 2, -1},
        {"00100 -> 3", {0b0010'0000}, 3, 2},
        {"00111 -> 6", {0b0011'1000}, 6, -3},
        {"0001000 -> 7", {0b0001'0000}, 7, 4},
        // 31 zeros, a one, 31 ones: the largest value a 32-bit code can hold.
        {"largest", {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFEu, -0x7FFFFFFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BitReader unsignedReader(c.bytes);
        EXPECT_EQ(unsignedReader.ue(), c.ue);
        EXPECT_TRUE(unsignedReader.ok());
        BitReader signedReader(c.bytes);
        EXPECT_EQ(signedReader.se(), c.se);
        EXPECT_TRUE(signedReader.ok());
    }
}

TEST(BitReaderTest, MalformedInputFailsAndStaysFailed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t (*read)(BitReader&);
    };
    static const Case kCases[] = {
        {"field past the end", {0xAB}, [](BitReader& r) { return r.bits(9); }},
        {"field wider than 32 bits", {0, 0, 0, 0, 0}, [](BitReader& r) { return r.bits(33); }},
        {"ue without its one bit", {0x00, 0x00}, [](BitReader& r) { return r.ue(); }},
        {"ue cut inside its suffix", {0b0000'0001}, [](BitReader& r) { return r.ue(); }},
        {"ue with 32 leading zeros",
         {0, 0, 0, 0, 0x80, 0, 0, 0, 0},
         [](BitReader& r) { return r.ue(); }},
        {"skip past the end",
         {0xFF},
         [](BitReader& r) {
             r.skip(9);
             return 0u;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BitReader reader(c.bytes);
        EXPECT_EQ(c.read(reader), 0u);
        EXPECT_FALSE(reader.ok());
        EXPECT_EQ(reader.bits(1), 0u);  // later reads give nothing, even where bits were left
        EXPECT_EQ(reader.ue(), 0u);
        EXPECT_FALSE(reader.ok());
    }
}

}  // namespace
}  // namespace lumivar
