#include "shared/video/annex_b.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// Every fixture here is made by hand: start codes, a NAL header byte (0x67 SPS, 0x68 PPS, 0x65
// IDR slice, 0x41 non-IDR slice, 0x06 SEI, 0x09 delimiter) and a byte or two of payload.
TEST(AnnexBTest, SplitsAtThreeAndFourByteStartCodes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<AnnexBUnit> units;  // offset, size, nal_unit_type
    };
    const Case cases[] = {
        {"empty stream", {}, {}},
        {"no start code", {0x67, 0x42, 0x00}, {}},
        {"four-byte then three-byte start code",
         {
             0, 0, 0, 1, 0x67, 0x42,  // SPS behind 00 00 00 01
             0, 0, 1, 0x68, 0xCE,     // PPS behind 00 00 01
         },
         {{4, 2, 7}, {9, 2, 8}}},
        {"leading garbage is skipped",
         {
             0xAB, 0xCD,           // bytes before the first start code
             0, 0, 1, 0x65, 0x88,  // IDR slice
         },
         {{5, 2, 5}}},
        {"leading zero bytes are skipped",
         {
             0, 0, 0, 0, 0, 1, 0x41, 0x9A,  // leading_zero_8bits, then a non-IDR slice
         },
         {{6, 2, 1}}},
        {"trailing zero bytes belong to no unit",
         {
             0, 0, 0, 1, 0x06, 0x05, 0, 0,  // SEI, then trailing_zero_8bits
             0, 0, 0, 1, 0x41, 0x9A,        // non-IDR slice
         },
         {{4, 2, 6}, {12, 2, 1}}},
        {"an empty unit between two start codes is left out",
         {
             0, 0, 1,              // start code with nothing behind it
             0, 0, 1, 0x67, 0x42,  // SPS
         },
         {{6, 2, 7}}},
        {"a start code at the very end gives no unit",
         {
             0, 0, 0, 1, 0x09, 0xF0,  // delimiter
             0, 0, 0, 1,              // cut off before its header byte
         },
         {{4, 2, 9}}},
        {"a tail cut inside a start code is dropped",
         {
             0, 0, 1, 0x68, 0xCE,  // PPS
             0, 0,                 // the first bytes of the next start code
         },
         {{3, 2, 8}}},
        {"a unit cut off runs to the end of the stream",
         {
             0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21,  // IDR slice, payload cut short
         },
         {{4, 4, 5}}},
        {"emulation prevention keeps a start code out of a unit",
         {
             0, 0, 0, 1, 0x67, 0, 0, 3, 1, 0x42,  // SPS holding 00 00 03 01
         },
         {{4, 6, 7}}},
        {"forbidden_zero_bit and nal_ref_idc are not part of the type",
         {
             0, 0, 1, 0xE7, 0x42,  // all three upper bits set over type 7
         },
         {{3, 2, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitAnnexB(c.stream), c.units);
    }
}

TEST(AnnexBTest, AnIdrAccessUnitIsDecidedByItsFirstSlice) {
    struct Case {
        const char* name;
        Bytes stream;
        bool idr;
    };
    const Case cases[] = {
        {"parameter sets then IDR slice",
         {
             0, 0, 0, 1, 0x67, 0x42,  // SPS
             0, 0, 0, 1, 0x65, 0x88,  // IDR slice
         },
         true},
        {"IDR slice behind a three-byte start code", {0, 0, 1, 0x65, 0x88}, true},
        {"non-IDR slice",
         {
             0, 0, 0, 1, 0x67, 0x42,  // SPS
             0, 0, 0, 1, 0x41, 0x9A,  // non-IDR slice
         },
         false},
        {"parameter sets only",
         {
             0, 0, 0, 1, 0x67, 0x42,  // SPS
             0, 0, 0, 1, 0x68, 0xCE,  // PPS
         },
         false},
        {"empty stream", {}, false},
        {"a start code at the very end", {0, 0, 0, 1}, false},
        // The first slice decides; bytes behind it that look like an IDR header are not read.
        {"IDR look-alike after a non-IDR slice",
         {
             0, 0, 1, 0x41, 0x9A,  // non-IDR slice
             0, 0, 1, 0x65,        // what would be an IDR slice
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isIdrAccessUnit(c.stream), c.idr);
    }
}

}  // namespace
}  // namespace lumivar
