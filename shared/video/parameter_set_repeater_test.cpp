#include "shared/video/parameter_set_repeater.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// Hand-made units, header byte first; only the header bytes matter to the repeater.
const Bytes kSps{0x67, 0x42, 0xC0, 0x1E};     // SPS
const Bytes kPps{0x68, 0xCE, 0x3C, 0x80};     // PPS
const Bytes kNewSps{0x67, 0x64, 0x00, 0x28};  // another SPS, as after a size change
const Bytes kNewPps{0x68, 0xEF, 0x0F, 0xCB};  // its PPS
const Bytes kDelimiter{0x09, 0xF0};           // access unit delimiter
const Bytes kSei{0x06, 0x05, 0x01, 0x80};     // SEI
const Bytes kIdr{0x65, 0x88, 0x84};           // IDR slice
const Bytes kNonIdr{0x41, 0x9A, 0x02};        // non-IDR slice

// The units behind start codes of the given size (3 or 4 bytes).
Bytes annexB(std::initializer_list<const Bytes*> units, size_t startCodeSize = 4) {
    Bytes out;
    for (const Bytes* unit : units) {
        if (startCodeSize == 4) {
            out.push_back(0);
        }
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit->begin(), unit->end());
    }
    return out;
}

TEST(ParameterSetRepeaterTest, EveryAccessUnitOpensWithTheLatestParameterSets) {
    struct Case {
        const char* name;
        std::vector<Bytes> stream;    // the access units as they come, one after another
        std::vector<Bytes> expected;  // what the repeater writes for each
    };
    const Case cases[] = {
        {"the parameter sets of a keyframe go before the pictures after it",
         {annexB({&kSps, &kPps, &kIdr}), annexB({&kNonIdr}), annexB({&kNonIdr})},
         {annexB({&kSps, &kPps, &kIdr}), annexB({&kSps, &kPps, &kNonIdr}),
          annexB({&kSps, &kPps, &kNonIdr})}},
        {"three-byte start codes come out as four-byte ones",
         {annexB({&kSps, &kPps, &kIdr}, 3), annexB({&kNonIdr}, 3)},
         {annexB({&kSps, &kPps, &kIdr}), annexB({&kSps, &kPps, &kNonIdr})}},
        {"new parameter sets replace the old ones from their own unit on",
         {annexB({&kSps, &kPps, &kIdr}), annexB({&kNewSps, &kNewPps, &kIdr}), annexB({&kNonIdr})},
         {annexB({&kSps, &kPps, &kIdr}), annexB({&kNewSps, &kNewPps, &kIdr}),
          annexB({&kNewSps, &kNewPps, &kNonIdr})}},
        {"parameter sets behind an SEI move to the front",
         {annexB({&kSei, &kSps, &kPps, &kIdr})},
         {annexB({&kSps, &kPps, &kSei, &kIdr})}},
        {"delimiters are left out",
         {annexB({&kDelimiter, &kSps, &kPps, &kIdr}), annexB({&kDelimiter, &kNonIdr})},
         {annexB({&kSps, &kPps, &kIdr}), annexB({&kSps, &kPps, &kNonIdr})}},
        {"nothing before the first SPS and PPS",
         {annexB({&kNonIdr}), annexB({&kSps, &kNonIdr}), annexB({&kPps, &kIdr})},
         {{}, {}, annexB({&kSps, &kPps, &kIdr})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterSetRepeater repeater;
        std::vector<Bytes> written;
        for (const Bytes& accessUnit : c.stream) {
            written.push_back(repeater.accessUnit(accessUnit));
        }
        EXPECT_EQ(written, c.expected);
    }
}

// The units of an access unit may lie anywhere in a larger stream, as in a recorded file.
TEST(ParameterSetRepeaterTest, UnitsAreReadWhereTheyLieInTheStream) {
    const Bytes file = annexB({&kSps, &kPps, &kIdr, &kNonIdr});
    const std::vector<AnnexBUnit> units = splitAnnexB(file);
    ASSERT_EQ(units.size(), 4u);
    ParameterSetRepeater repeater;
    EXPECT_EQ(repeater.accessUnit(file, std::span(units).first(3)), annexB({&kSps, &kPps, &kIdr}));
    EXPECT_EQ(repeater.accessUnit(file, std::span(units).subspan(3)),
              annexB({&kSps, &kPps, &kNonIdr}));
}

}  // namespace
}  // namespace lumivar
