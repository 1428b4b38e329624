/*
 * Runs scanNALUnits over small hand-written messages and compares the whole result, so a wrong
 * type, offset or number of units fails the case. The table passes messages at their full length;
 * the second test passes lengths cut short and a null pointer.
 */
#include "shared/video/nal_unit_scanner.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// NALU's end is optional; every expected unit gets one here, so a unit returned without an end
// compares unequal.
NALU unit(uint8_t type, int64_t start, int64_t end) {
    return NALU{type, start, end};
}

TEST(NalUnitScannerTest, FindsUnitsUpToTheFirstSlice) {
    struct Case {
        const char* name;
        Bytes message;
        std::vector<NALU> units;
    };
    // In the SPS, PPS and IDR case the start codes lie at 0, 7 and 13, so the headers are at 4, 11
    // and 17. Each later start code ends the unit before it, and the slice ends at the message
    // size, 20.
    const Case cases[] = {
        {"empty message", {}, {}},
        {"a bare start code", {0, 0, 0, 1}, {}},
        {"no start code", {0x67, 0x42, 0x00, 0x1e, 0x68, 0xce}, {}},
        {"start code and one header byte",
         {0, 0, 0, 1, 0x67},  // start code, SPS header
         {unit(7, 4, 5)}},
        {"SPS, PPS and IDR slice",
         {
             0, 0, 0, 1, 0x67, 0x42, 0x00,  // SPS
             0, 0, 0, 1, 0x68, 0xce,        // PPS
             0, 0, 0, 1, 0x65, 0x88, 0x84,  // IDR slice
         },
         {unit(7, 4, 7), unit(8, 11, 13), unit(5, 17, 20)}},
        {"header bytes 0x41, 0x06 and 0x09 give types 1, 6 and 9",
         {
             0, 0, 0, 1, 0x09, 0xf0,  // access unit delimiter
             0, 0, 0, 1, 0x06, 0x05,  // SEI
             0, 0, 0, 1, 0x41, 0x9a,  // non-IDR slice
         },
         {unit(9, 4, 6), unit(6, 10, 12), unit(1, 16, 18)}},
        {"the first slice runs to the end, later slices included",
         {
             0, 0, 0, 1, 0x65, 0x88,        // IDR slice
             0, 0, 0, 1, 0x41, 0x9a, 0x01,  // a second slice, not looked for
         },
         {unit(5, 4, 13)}},
        {"a 3-byte start code is not a boundary",
         {
             0, 0, 0, 1, 0x67, 0x42,  // SPS
             0, 0, 1, 0x68, 0xce,     // PPS behind 00 00 01: stays inside the SPS
         },
         {unit(7, 4, 11)}},
        {"bytes before the first start code are ignored",
         {0xde, 0xad, 0, 0, 0, 1, 0x67, 0x42},
         {unit(7, 6, 8)}},
        {"two start codes in a row give an empty unit of type 0",
         {0, 0, 0, 1, 0, 0, 0, 1, 0x67, 0x42},
         {unit(0, 4, 4), unit(7, 8, 10)}},
        {"a trailing start code stays in the last unit",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1},
         {unit(7, 4, 10)}},
        {"emulation-prevention bytes stay in place",
         {0, 0, 0, 1, 0x67, 0, 0, 3, 1, 0, 0, 0, 1, 0x68},
         {unit(7, 4, 9), unit(8, 13, 14)}},
        {"the forbidden and nal_ref_idc bits are not part of the type",
         {0, 0, 0, 1, 0xE7, 0x00},
         {unit(7, 4, 6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanNALUnits(c.message.data(), c.message.size()), c.units);
    }
}

TEST(NalUnitScannerTest, ShortMessagesHaveNoUnits) {
    const Bytes message{0, 0, 0, 1, 0x67};
    // The buffer holds a complete unit, so a scan that read past the given length would find it.
    for (size_t length = 0; length < message.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(scanNALUnits(message.data(), length).empty());
    }
    // A length of 100 passes the length check, which leaves the null check to stop the scan.
    EXPECT_TRUE(scanNALUnits(nullptr, 100).empty());
}

}  // namespace
}  // namespace lumivar
