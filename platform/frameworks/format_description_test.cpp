/*
 * Tests the format description functions through their C interface. Sequence parameter sets come
 * either from fixed x264 bytes or from a small bit writer that encodes a struct of fields, so a
 * case can change one field and leave the rest valid. The tables of cases then go through
 * makeDescription(), and the getters show what was read, copied or retained. Further tests cover
 * bad arguments, ownership of buffers and dictionaries, and equality together with hashing.
 */
#include "platform/frameworks/format_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/format_description_keys.h"

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// Parameter sets from libx264 (core 164, preset veryfast), NAL header byte first.
// 1920x1080 High profile: coded 1920x1088, frame_crop_bottom_offset 4.
const Bytes kX264Sps1080p{0x67, 0x64, 0x00, 0x28, 0xac, 0xb4, 0x03, 0xc0, 0x11, 0x3f, 0x2c, 0x20,
                          0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x07, 0x81, 0xe3, 0x06, 0x54};
const Bytes kX264Pps1080p{0x68, 0xef, 0x0f, 0xcb};
// 640x480 Constrained Baseline (preset ultrafast): no high-profile fields, no cropping.
const Bytes kX264Sps480p{0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xf6, 0x84, 0x00, 0x00, 0x03,
                         0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xf0, 0x3c, 0x58, 0xba, 0x80};
const Bytes kX264Pps480p{0x68, 0xce, 0x0f, 0xc8};

// Writes SPS fields as the syntax of ITU-T H.264 7.3.2.1.1 lays them out, then the stop bit and
// emulation prevention, so a case can set exactly the field it is about.
struct SpsFields {
    // Left unchanged, the fields describe a 4:2:0 frame picture of (119 + 1) * 16 = 1920 by (67 +
    // 1) * 16 = 1088 pixels with no cropping.
    uint32_t profileIdc = 100;
    uint32_t seqParameterSetId = 0;
    uint32_t chromaFormatIdc = 1;
    bool separateColourPlane = false;
    uint32_t bitDepthLumaMinus8 = 0;
    // Per scaling list (8, or 12 for 4:4:4): absent when empty, else its delta_scale values.
    std::vector<std::vector<int32_t>> scalingLists;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t picOrderCntType = 0;
    uint32_t log2MaxPicOrderCntLsbMinus4 = 2;
    int32_t offsetForNonRefPic = 0;
    std::vector<int32_t> offsetsForRefFrame;  // pic_order_cnt_type 1
    uint32_t picWidthInMbsMinus1 = 119;       // 1920
    uint32_t picHeightInMapUnitsMinus1 = 67;  // 1088
    bool frameMbsOnly = true;
    // Counted in crop units, not pixels. With the default 4:2:0 frames a unit is 2 rows, so a
    // bottom offset of 4 removes 8 rows and turns 1088 into 1080.
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
};

class BitWriter {
  public:
    // Appends the low count bits of value, highest first: u(3, 5) adds 1, 0, 1. A count of 0 adds
    // nothing, which ue(0) relies on.
    void u(unsigned count, uint64_t value) {
        for (unsigned i = count; i-- > 0;) {
            bits_.push_back(((value >> i) & 1) != 0);
        }
    }
    // Exp-Golomb code: as many zeros as value + 1 has bits after its leading one, then value + 1
    // itself. For 3, value + 1 is 100 in binary, so the output is 00100; for 0 it is a single 1.
    // The 64-bit type keeps value + 1 from wrapping for the largest 32-bit values.
    void ue(uint64_t value) {
        unsigned length = 0;
        while (((value + 1) >> (length + 1)) != 0) {
            ++length;
        }
        u(length, 0);
        u(length + 1, value + 1);
    }
    // Maps signed values to unsigned codes by alternating signs: 0, 1, -1, 2, -2 become 0, 1, 2,
    // 3, 4.
    void se(int64_t value) { ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : -2 * value); }
    // The NAL unit: header, RBSP with rbsp_stop_one_bit and alignment, emulation prevention.
    Bytes nalUnit(uint8_t header) {
        // Adds to the writer's own bits, so nalUnit() is meant to be called once, after the last
        // field.
        u(1, 1);
        // Padding to whole bytes also keeps the inner loop below from reading past the end of
        // bits_.
        while (bits_.size() % 8 != 0) {
            u(1, 0);
        }
        Bytes unit{header};
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) {
                byte = static_cast<uint8_t>((byte << 1) | (bits_[i + b] ? 1 : 0));
            }
            // After two zero bytes, a byte of 3 or less could be taken for a start code or an
            // escape, so 0x03 goes in between. The count restarts there and then includes the byte
            // itself: 00 00 00 00 becomes 00 00 03 00 00.
            if (zeros == 2 && byte <= 3) {
                unit.push_back(0x03);
                zeros = 0;
            }
            unit.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return unit;
    }

  private:
    std::vector<bool> bits_;
};

// The order and conditions of the writes are the syntax itself. A field left out, added or moved
// shifts every bit after it, and the reader would then take the picture size from the wrong place.
Bytes buildSps(const SpsFields& f) {
    BitWriter w;
    w.u(8, f.profileIdc);
    w.u(8, 0);   // constraint_set flags
    w.u(8, 40);  // level_idc
    w.ue(f.seqParameterSetId);
    // Lists the High profiles that the cases use. For other profiles the chroma, bit-depth and
    // scaling fields are not written, so setting them in SpsFields has no effect.
    if (f.profileIdc == 100 || f.profileIdc == 110 || f.profileIdc == 122 || f.profileIdc == 244) {
        w.ue(f.chromaFormatIdc);
        if (f.chromaFormatIdc == 3) {
            w.u(1, f.separateColourPlane);
        }
        w.ue(f.bitDepthLumaMinus8);
        w.ue(0);    // bit_depth_chroma_minus8
        w.u(1, 0);  // qpprime_y_zero_transform_bypass_flag
        w.u(1, !f.scalingLists.empty());
        for (const std::vector<int32_t>& list : f.scalingLists) {
            // An empty list still costs one 0 bit, which is why the cases spell out their absent
            // lists. A case that is meant to be readable must supply the full 8 or 12 entries.
            w.u(1, !list.empty());
            for (const int32_t delta : list) {
                w.se(delta);
            }
        }
    }
    w.ue(f.log2MaxFrameNumMinus4);
    w.ue(f.picOrderCntType);
    // Types other than 0 and 1 add no fields here. That is the correct syntax for type 2, and the
    // invalid type 3 is written the same way.
    if (f.picOrderCntType == 0) {
        w.ue(f.log2MaxPicOrderCntLsbMinus4);
    } else if (f.picOrderCntType == 1) {
        w.u(1, 0);  // delta_pic_order_always_zero_flag
        w.se(f.offsetForNonRefPic);
        w.se(-2);  // offset_for_top_to_bottom_field
        w.ue(f.offsetsForRefFrame.size());
        for (const int32_t offset : f.offsetsForRefFrame) {
            w.se(offset);
        }
    }
    w.ue(4);    // max_num_ref_frames
    w.u(1, 0);  // gaps_in_frame_num_value_allowed_flag
    w.ue(f.picWidthInMbsMinus1);
    w.ue(f.picHeightInMapUnitsMinus1);
    w.u(1, f.frameMbsOnly);
    // This flag is in the stream just for field-capable pictures. The map units then cover two
    // macroblock rows, which doubles the height.
    if (!f.frameMbsOnly) {
        w.u(1, 1);  // mb_adaptive_frame_field_flag
    }
    w.u(1, 1);  // direct_8x8_inference_flag
    // The four offsets are written together or not at all, so one nonzero offset is enough to
    // bring the other three along as zeros.
    const bool cropping = f.crop[0] != 0 || f.crop[1] != 0 || f.crop[2] != 0 || f.crop[3] != 0;
    w.u(1, cropping);
    if (cropping) {
        for (const uint32_t offset : f.crop) {
            w.ue(offset);
        }
    }
    w.u(1, 0);  // vui_parameters_present_flag
    return w.nalUnit(0x67);
}

// A 4x4 list written out in full, and one that asks for the default matrix (a first delta that
// makes nextScale 0) after a single entry.
std::vector<int32_t> fullList(size_t size) {
    // The running scale starts at 8 and goes 11, 9, 12, 10 and so on, rising by 1 every two
    // entries. It never reaches 0, which would end the list early, so a reader has to consume all
    // size deltas.
    std::vector<int32_t> deltas(size);
    for (size_t i = 0; i < size; ++i) {
        deltas[i] = i % 2 == 0 ? 3 : -2;
    }
    return deltas;
}
// The starting scale of 8 plus -8 gives 0, so no further deltas follow for this list.
const std::vector<int32_t> kUseDefault{-8};

// Passes the two sets in the order given and does not check their types, so a case can put a PPS
// in the SPS position. The pointer arrays live just for the call, which is enough because the sets
// are copied.
OSStatus makeDescription(const Bytes& sps, const Bytes& pps, int headerLength,
                         CFRef<CMFormatDescriptionRef>& out) {
    const uint8_t* const pointers[] = {sps.data(), pps.data()};
    const size_t sizes[] = {sps.size(), pps.size()};
    return CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, 2, pointers, sizes,
                                                               headerLength, out.out());
}

TEST(FormatDescriptionTest, ReadsTheDisplayedPictureSizeFromTheSps) {
    SpsFields high444;
    high444.profileIdc = 244;
    high444.chromaFormatIdc = 3;
    high444.crop[3] = 8;  // CropUnitY 1 without chroma subsampling
    SpsFields high422;
    high422.profileIdc = 122;
    high422.chromaFormatIdc = 2;
    // Removes 4 * 2 = 8 columns: 1920 becomes 1912.
    high422.crop[1] = 4;  // CropUnitX 2
    high422.crop[3] = 8;  // CropUnitY 1: 4:2:2 keeps every chroma row
    SpsFields monochrome;
    monochrome.chromaFormatIdc = 0;
    // Removes 3 * 1 = 3 columns, giving the odd width 1917, which crop units of 2 could not
    // produce.
    monochrome.crop[1] = 3;  // CropUnitX 1
    monochrome.crop[3] = 8;
    SpsFields separatePlanes = high444;
    separatePlanes.separateColourPlane = true;  // ChromaArrayType 0: crop units 1 and 1
    // One column off the left gives 1919. The bottom offset of 8 is inherited from high444 and
    // still removes 8 rows.
    separatePlanes.crop[0] = 1;
    SpsFields fields;
    fields.frameMbsOnly = false;
    // 34 units * 16 rows * 2 fields = 1088, and the crop below takes 2 * 4 = 8 rows, leaving 1080.
    fields.picHeightInMapUnitsMinus1 = 33;  // 34 field-pair map units: 1088 rows
    fields.crop[3] = 2;                     // CropUnitY 4 for 4:2:0 fields
    SpsFields pocType1;
    pocType1.picOrderCntType = 1;
    // Mixes signs and a long code so that a reader which skips the wrong number of bits in the
    // cycle ends up with a wrong size.
    pocType1.offsetsForRefFrame = {-1, 5, 1 << 20};
    pocType1.crop[3] = 4;
    SpsFields pocType2;
    pocType2.picOrderCntType = 2;
    pocType2.picWidthInMbsMinus1 = 79;
    pocType2.picHeightInMapUnitsMinus1 = 44;  // 1280x720, nothing to crop
    SpsFields scaling;
    // The first six lists are 4x4 with 16 entries and the last two are 8x8 with 64. The
    // default-matrix list holds one delta, so a reader that expected 16 would lose its place.
    scaling.scalingLists = {fullList(16), kUseDefault, {}, {}, {}, {}, fullList(64), {}};
    scaling.crop[3] = 4;
    SpsFields scaling444 = high444;
    scaling444.scalingLists.assign(12, {});
    scaling444.scalingLists[0] = fullList(16);
    scaling444.scalingLists[11] = fullList(64);  // only 4:4:4 has lists 8 to 11
    SpsFields escaped;
    escaped.picOrderCntType = 1;
    // se() turns 2^24 into the code number 2^25 - 1, so ue() writes 25 zeros, a 1 and 25 more
    // zeros. A run of 25 zeros covers at least two whole zero bytes wherever it starts.
    escaped.offsetForNonRefPic = 1 << 24;  // 25 zero bits twice: needs emulation prevention
    escaped.crop[3] = 4;
    SpsFields tenBit;
    tenBit.profileIdc = 110;
    tenBit.bitDepthLumaMinus8 = 2;
    // (39 + 1) * 16 = 640 and (29 + 1) * 16 = 480.
    tenBit.picWidthInMbsMinus1 = 39;
    tenBit.picHeightInMapUnitsMinus1 = 29;

    struct Case {
        const char* name;
        Bytes sps;
        int32_t width;
        int32_t height;
    };
    const Case cases[] = {
        {"x264 1080p High, cropped from 1088", kX264Sps1080p, 1920, 1080},
        {"x264 480p Constrained Baseline", kX264Sps480p, 640, 480},
        {"High 4:4:4", buildSps(high444), 1920, 1080},
        {"High 4:2:2", buildSps(high422), 1912, 1080},
        {"monochrome", buildSps(monochrome), 1917, 1080},
        {"separate colour planes", buildSps(separatePlanes), 1919, 1080},
        {"field pictures (frame_mbs_only_flag 0)", buildSps(fields), 1920, 1080},
        {"pic_order_cnt_type 1 with a cycle", buildSps(pocType1), 1920, 1080},
        {"pic_order_cnt_type 2", buildSps(pocType2), 1280, 720},
        {"scaling lists, 4x4, default and 8x8", buildSps(scaling), 1920, 1080},
        {"twelve scaling lists for 4:4:4", buildSps(scaling444), 1920, 1080},
        {"emulation-prevention bytes among the fields", buildSps(escaped), 1920, 1080},
        {"High 10", buildSps(tenBit), 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFRef<CMFormatDescriptionRef> description;
        // The same PPS serves for every SPS, since creation looks at no more than its type. The
        // assertion ends the test on failure because the checks below need a description.
        ASSERT_EQ(makeDescription(c.sps, kX264Pps1080p, 4, description), noErr);
        EXPECT_EQ(CMFormatDescriptionGetMediaType(description.get()), kCMMediaType_Video);
        EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description.get()), kCMVideoCodecType_H264);
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description.get());
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
    // The fixture for emulation prevention is only worth its name if the writer had to escape.
    const Bytes escapedBytes = buildSps(escaped);
    const Bytes pattern{0x00, 0x00, 0x03};
    EXPECT_NE(std::search(escapedBytes.begin(), escapedBytes.end(), pattern.begin(), pattern.end()),
              escapedBytes.end());
}

TEST(FormatDescriptionTest, RejectsParameterSetsThatCannotBeRead) {
    // Builds an SPS that differs from the valid defaults by the given change alone, so a rejection
    // can be put down to that change.
    const auto with = [](auto change) {
        SpsFields fields;
        change(fields);
        return buildSps(fields);
    };
    // The reader must report that it ran out of data instead of making up a size from the bits
    // that remain.
    Bytes truncated(kX264Sps1080p.begin(), kX264Sps1080p.begin() + 8);
    struct Case {
        const char* name;
        Bytes sps;
        Bytes pps;
    };
    // Several values sit one past the highest that H.264 allows, such as 32 for the id, 4 for the
    // chroma format and 13 for the two log2 fields. Others test the arithmetic: 480 units on each
    // side is 960 * 2 = 1920 columns, the whole width, and (2^32 - 1) * 16 rows or (2^32 - 2) * 2
    // cropped rows do not fit in 32 bits. The last two cases lack a needed set type and fail
    // before any SPS is parsed.
    const Case cases[] = {
        {"SPS cut inside the picture size", truncated, kX264Pps1080p},
        {"SPS of only its header byte", {0x67}, kX264Pps1080p},
        {"seq_parameter_set_id 32", with([](SpsFields& f) { f.seqParameterSetId = 32; }),
         kX264Pps1080p},
        {"chroma_format_idc 4", with([](SpsFields& f) { f.chromaFormatIdc = 4; }), kX264Pps1080p},
        {"bit_depth_luma_minus8 7", with([](SpsFields& f) { f.bitDepthLumaMinus8 = 7; }),
         kX264Pps1080p},
        {"delta_scale 128", with([](SpsFields& f) { f.scalingLists = {{128}}; }), kX264Pps1080p},
        {"log2_max_frame_num_minus4 13", with([](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; }),
         kX264Pps1080p},
        {"pic_order_cnt_type 3", with([](SpsFields& f) { f.picOrderCntType = 3; }), kX264Pps1080p},
        {"log2_max_pic_order_cnt_lsb_minus4 13",
         with([](SpsFields& f) { f.log2MaxPicOrderCntLsbMinus4 = 13; }), kX264Pps1080p},
        {"256 reference frames in the pic_order_cnt cycle", with([](SpsFields& f) {
             // The offsets are written for type 1 alone, so both changes are needed. The cycle
             // length goes out as 256, one above the limit of 255.
             f.picOrderCntType = 1;
             f.offsetsForRefFrame.assign(256, 1);
         }),
         kX264Pps1080p},
        {"pic_width_in_mbs_minus1 4096", with([](SpsFields& f) { f.picWidthInMbsMinus1 = 4096; }),
         kX264Pps1080p},
        {"pic_height_in_map_units_minus1 of 2^32 - 2",
         with([](SpsFields& f) { f.picHeightInMapUnitsMinus1 = 0xFFFFFFFE; }), kX264Pps1080p},
        {"cropping that leaves no column", with([](SpsFields& f) { f.crop[0] = f.crop[1] = 480; }),
         kX264Pps1080p},
        {"cropping offset of 2^32 - 2", with([](SpsFields& f) { f.crop[3] = 0xFFFFFFFE; }),
         kX264Pps1080p},
        {"a PPS where the SPS belongs and no SPS", kX264Pps1080p, kX264Pps480p},
        {"two SPS and no PPS", kX264Sps1080p, kX264Sps480p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFRef<CMFormatDescriptionRef> description;
        // The arguments themselves are well formed, so the error must be the one for unreadable
        // contents, not kCMPlatformParamErr.
        EXPECT_EQ(makeDescription(c.sps, c.pps, 4, description),
                  kCMFormatDescriptionError_InvalidParameter);
        EXPECT_FALSE(description);
    }
}

TEST(FormatDescriptionTest, RejectsBadArguments) {
    const uint8_t* const pointers[] = {kX264Sps1080p.data(), kX264Pps1080p.data()};
    const size_t sizes[] = {kX264Sps1080p.size(), kX264Pps1080p.size()};
    // Paired with nonzero sizes, while withZero is paired with valid pointers, so each array trips
    // one half of the per-set check.
    const uint8_t* const withNull[] = {kX264Sps1080p.data(), nullptr};
    const size_t withZero[] = {kX264Sps1080p.size(), 0};
    struct Case {
        const char* name;
        size_t count;
        const uint8_t* const* pointers;
        const size_t* sizes;
        int headerLength;
    };
    const Case cases[] = {
        {"one parameter set", 1, pointers, sizes, 4},
        {"no parameter sets", 0, pointers, sizes, 4},
        {"no pointer array", 2, nullptr, sizes, 4},
        {"no size array", 2, pointers, nullptr, 4},
        {"a NULL parameter set", 2, withNull, sizes, 4},
        {"an empty parameter set", 2, pointers, withZero, 4},
        {"header length 0", 2, pointers, sizes, 0},
        {"header length 3", 2, pointers, sizes, 3},
        {"header length 8", 2, pointers, sizes, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null marker so that the check below proves the function cleared it. A
        // raw pointer is used because the marker is no object and must never be released.
        CMFormatDescriptionRef description = reinterpret_cast<CMFormatDescriptionRef>(0x1);
        EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets(
                      nullptr, c.count, c.pointers, c.sizes, c.headerLength, &description),
                  kCMPlatformParamErr);
        EXPECT_EQ(description, nullptr);
    }
    // Kept out of the table because the loop there always passes a place for the result.
    EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, 2, pointers, sizes, 4,
                                                                  nullptr),
              kCMPlatformParamErr);
}

TEST(FormatDescriptionTest, KeepsItsOwnCopiesOfTheParameterSets) {
    Bytes sps = kX264Sps1080p;
    Bytes pps = kX264Pps1080p;
    CFRef<CMFormatDescriptionRef> description;
    // A length of 2 differs from the 4 used in most other cases, so the value read back must come
    // from this argument.
    ASSERT_EQ(makeDescription(sps, pps, 2, description), noErr);
    // Assigning the same number of bytes overwrites the buffers in place. A description that had
    // kept the caller's pointers would now return 0xEE bytes.
    sps.assign(sps.size(), 0xEE);  // the caller's buffers are gone or reused
    pps.assign(pps.size(), 0xEE);

    size_t count = 0;
    int headerLength = 0;
    // With no set pointer or size asked for, the call reports just the count and the length-field
    // size.
    ASSERT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(description.get(), 0, nullptr,
                                                                 nullptr, &count, &headerLength),
              noErr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(headerLength, 2);
    const Bytes* expected[] = {&kX264Sps1080p, &kX264Pps1080p};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* pointer = nullptr;
        size_t size = 0;
        ASSERT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(description.get(), i, &pointer,
                                                                     &size, nullptr, nullptr),
                  noErr);
        EXPECT_EQ(Bytes(pointer, pointer + size), *expected[i]);
    }
    // Index 2 is one past the last of the two sets. It is refused because the pointer is asked
    // for; a query for the count alone would succeed with the same index.
    const uint8_t* pointer = nullptr;
    EXPECT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(description.get(), 2, &pointer,
                                                                 nullptr, nullptr, nullptr),
              kCMPlatformParamErr);
}

TEST(FormatDescriptionTest, DescriptionOfAnyCodecKeepsItsExtensions) {
    CFRef<CFMutableDictionaryRef> extensions =
        CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(extensions.get(), kCMFormatDescriptionExtension_YCbCrMatrix,
                         kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4);
    // Taken after the dictionary is filled and before the description exists, so later differences
    // come from the description alone.
    const CFIndex countBefore = CFGetRetainCount(extensions.get());
    CFRef<CMFormatDescriptionRef> description;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(nullptr, 0x34323076 /* '420v' */, 1280, 720,
                                             extensions.get(), description.out()),
              noErr);
    EXPECT_EQ(CMFormatDescriptionGetMediaType(description.get()), kCMMediaType_Video);
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description.get()), 0x34323076u);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description.get()).width, 1280);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description.get()).height, 720);
    // The same pointer and exactly one more retain show that the dictionary is shared, not copied.
    EXPECT_EQ(CMFormatDescriptionGetExtensions(description.get()), extensions.get());
    EXPECT_EQ(CFGetRetainCount(extensions.get()), countBefore + 1);
    // Without parameter sets there is nothing to hand out.
    size_t count = 0;
    // Index 0 and a request for just the count would be fine on an H.264 description; the empty
    // set list alone makes this fail.
    EXPECT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(description.get(), 0, nullptr,
                                                                 nullptr, &count, nullptr),
              kCMPlatformParamErr);
    // Drops the last reference to the description, which must give back its retain on the
    // dictionary.
    description.reset();
    EXPECT_EQ(CFGetRetainCount(extensions.get()), countBefore);

    CMFormatDescriptionRef out = nullptr;
    EXPECT_EQ(
        CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_H264, -1, 720, nullptr, &out),
        kCMPlatformParamErr);
    // A string passed as a dictionary compiles because of the cast, so the function has to catch
    // it at run time by its type ID.
    EXPECT_EQ(
        CMVideoFormatDescriptionCreate(
            nullptr, kCMVideoCodecType_H264, 1280, 720,
            reinterpret_cast<CFDictionaryRef>(kCMFormatDescriptionExtension_FormatName), &out),
        kCMPlatformParamErr);
    EXPECT_EQ(out, nullptr);
}

TEST(FormatDescriptionTest, EqualWhenTheyDescribeTheSameStream) {
    // Uses EXPECT because the ASSERT macros return without a value, which a lambda that returns a
    // description cannot do.
    const auto h264 = [](const Bytes& sps, const Bytes& pps, int headerLength) {
        CFRef<CMFormatDescriptionRef> description;
        EXPECT_EQ(makeDescription(sps, pps, headerLength, description), noErr);
        return description;
    };
    const auto video = [](CMVideoCodecType codec, int32_t width, CFDictionaryRef extensions) {
        CFRef<CMFormatDescriptionRef> description;
        EXPECT_EQ(CMVideoFormatDescriptionCreate(nullptr, codec, width, 720, extensions,
                                                 description.out()),
                  noErr);
        return description;
    };
    CFRef<CFMutableDictionaryRef> extensions =
        CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(extensions.get(), kCMFormatDescriptionExtension_FormatName,
                         kCMFormatDescriptionExtension_FormatName);
    // A second dictionary with the same contents, so the equal-extensions case passes by comparing
    // contents and not pointers.
    CFRef<CFMutableDictionaryRef> sameExtensions =
        CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(sameExtensions.get(), kCMFormatDescriptionExtension_FormatName,
                         kCMFormatDescriptionExtension_FormatName);
    // The same SPS with another PPS still has the same picture size.
    const Bytes otherPps{0x68, 0xee, 0x3c, 0x80};

    // The references own their descriptions, which keeps both sides of every case alive while the
    // table is in use.
    struct Case {
        const char* name;
        CFRef<CMFormatDescriptionRef> a;
        CFRef<CMFormatDescriptionRef> b;
        bool equal;
    };
    const Case cases[] = {
        {"same parameter sets", h264(kX264Sps1080p, kX264Pps1080p, 4),
         h264(kX264Sps1080p, kX264Pps1080p, 4), true},
        {"another PPS", h264(kX264Sps1080p, kX264Pps1080p, 4), h264(kX264Sps1080p, otherPps, 4),
         false},
        {"another SPS", h264(kX264Sps1080p, kX264Pps1080p, 4), h264(kX264Sps480p, kX264Pps1080p, 4),
         false},
        {"another length-field size", h264(kX264Sps1080p, kX264Pps1080p, 4),
         h264(kX264Sps1080p, kX264Pps1080p, 2), false},
        {"equal extensions", video(0x34323076, 1280, extensions.get()),
         video(0x34323076, 1280, sameExtensions.get()), true},
        {"extensions and none", video(0x34323076, 1280, extensions.get()),
         video(0x34323076, 1280, nullptr), false},
        {"another codec", video(0x34323076, 1280, nullptr),
         video(kCMVideoCodecType_H264, 1280, nullptr), false},
        {"another size", video(0x34323076, 1280, nullptr), video(0x34323076, 1920, nullptr), false},
        {"parameter sets and none", h264(kX264Sps1080p, kX264Pps1080p, 4),
         video(kCMVideoCodecType_H264, 1920, nullptr), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes must agree, because collections compare through CFEqual while callers may
        // use the typed function.
        EXPECT_EQ(CMFormatDescriptionEqual(c.a.get(), c.b.get()), c.equal);
        EXPECT_EQ(CFEqual(c.a.get(), c.b.get()), c.equal);
        // Hashes are compared for equal pairs alone, since unequal ones may collide: the pair with
        // another PPS has the same codec and size, and hash() covers no parameter sets.
        if (c.equal) {
            EXPECT_EQ(CFHash(c.a.get()), CFHash(c.b.get()));
        }
    }
    const CFRef<CMFormatDescriptionRef> one = h264(kX264Sps1080p, kX264Pps1080p, 4);
    EXPECT_FALSE(CMFormatDescriptionEqual(one.get(), nullptr));
    // Two NULLs are the same pointer, yet the answer must be false because neither is a
    // description.
    EXPECT_FALSE(CMFormatDescriptionEqual(nullptr, nullptr));
}

}  // namespace
}  // namespace lumivar
