#include "platform/readers/internal/h264_sps.h"

#include <algorithm>
#include <vector>

#include "platform/readers/bit_reader.h"

namespace lumivar::platform {
namespace {

// Every field this parser reads lies in the first few kilobytes of a valid SPS (the largest
// part, twelve 64-entry scaling lists, takes at most 13 kbit); a longer unit is not unescaped
// beyond this.
constexpr size_t kMaxRbspBytes = 8192;
// Far beyond any level's frame size, and small enough that no size computation overflows.
constexpr uint32_t kMaxSizeInMbsMinus1 = 4095;

// The RBSP of a NAL unit: the payload after the header byte with every emulation-prevention
// byte (the 03 in 00 00 03) removed.
std::vector<uint8_t> rbspOf(std::span<const uint8_t> nalUnit) {
    std::vector<uint8_t> rbsp;
    const std::span<const uint8_t> payload = nalUnit.subspan(1);
    rbsp.reserve(std::min(payload.size(), kMaxRbspBytes));
    int zeros = 0;
    for (const uint8_t byte : payload) {
        if (rbsp.size() == kMaxRbspBytes) {
            break;
        }
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

bool isHighProfile(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// scaling_list(): only its length in the stream matters here. Returns false on a delta_scale
// out of its range.
bool skipScalingList(BitReader& reader, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && reader.ok(); ++j) {
        if (nextScale != 0) {
            const int32_t deltaScale = reader.se();
            if (deltaScale < -128 || deltaScale > 127) {
                return false;
            }
            nextScale = (lastScale + deltaScale + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
    return true;
}

struct ChromaFormat {
    uint32_t chromaFormatIdc = 1;  // 4:2:0 when the profile does not say
    bool separateColourPlane = false;
};

// The fields of the high profiles between seq_parameter_set_id and log2_max_frame_num_minus4.
std::optional<ChromaFormat> readHighProfileFields(BitReader& reader) {
    ChromaFormat format;
    format.chromaFormatIdc = reader.ue();  // chroma_format_idc
    if (format.chromaFormatIdc > 3) {
        return std::nullopt;
    }
    if (format.chromaFormatIdc == 3) {
        format.separateColourPlane = reader.flag();  // separate_colour_plane_flag
    }
    const uint32_t bitDepthLumaMinus8 = reader.ue();    // bit_depth_luma_minus8
    const uint32_t bitDepthChromaMinus8 = reader.ue();  // bit_depth_chroma_minus8
    if (bitDepthLumaMinus8 > 6 || bitDepthChromaMinus8 > 6) {
        return std::nullopt;
    }
    reader.skip(1);       // qpprime_y_zero_transform_bypass_flag
    if (reader.flag()) {  // seq_scaling_matrix_present_flag
        const int lists = format.chromaFormatIdc != 3 ? 8 : 12;
        for (int i = 0; i < lists && reader.ok(); ++i) {
            if (reader.flag() && !skipScalingList(reader, i < 6 ? 16 : 64)) {
                return std::nullopt;  // seq_scaling_list_present_flag[i], then the list
            }
        }
    }
    return reader.ok() ? std::optional(format) : std::nullopt;
}

// pic_order_cnt_type and the fields that depend on it.
bool skipPictureOrderCountFields(BitReader& reader) {
    const uint32_t picOrderCntType = reader.ue();  // pic_order_cnt_type
    if (picOrderCntType == 0) {
        return reader.ue() <= 12;  // log2_max_pic_order_cnt_lsb_minus4
    }
    if (picOrderCntType == 1) {
        reader.skip(1);                      // delta_pic_order_always_zero_flag
        reader.se();                         // offset_for_non_ref_pic
        reader.se();                         // offset_for_top_to_bottom_field
        const uint32_t cycle = reader.ue();  // num_ref_frames_in_pic_order_cnt_cycle
        if (cycle > 255) {
            return false;
        }
        for (uint32_t i = 0; i < cycle && reader.ok(); ++i) {
            reader.se();  // offset_for_ref_frame[i]
        }
        return true;
    }
    return picOrderCntType == 2;
}

}  // namespace

std::optional<H264PictureSize> h264PictureSize(std::span<const uint8_t> nalUnit) {
    if (nalUnit.size() < 2 || (nalUnit[0] & 0x1F) != 7) {
        return std::nullopt;
    }
    const std::vector<uint8_t> rbsp = rbspOf(nalUnit);
    BitReader reader(rbsp);
    const uint32_t profileIdc = reader.bits(8);  // profile_idc
    reader.skip(16);                             // constraint_set flags, level_idc
    if (reader.ue() > 31) {                      // seq_parameter_set_id
        return std::nullopt;
    }
    ChromaFormat chroma;
    if (isHighProfile(profileIdc)) {
        const std::optional<ChromaFormat> read = readHighProfileFields(reader);
        if (!read) {
            return std::nullopt;
        }
        chroma = *read;
    }
    if (reader.ue() > 12 || !skipPictureOrderCountFields(reader)) {  // log2_max_frame_num_minus4
        return std::nullopt;
    }
    reader.ue();                                          // max_num_ref_frames
    reader.skip(1);                                       // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbsMinus1 = reader.ue();        // pic_width_in_mbs_minus1
    const uint32_t heightInMapUnitsMinus1 = reader.ue();  // pic_height_in_map_units_minus1
    const bool frameMbsOnly = reader.flag();              // frame_mbs_only_flag
    if (!frameMbsOnly) {
        reader.skip(1);  // mb_adaptive_frame_field_flag
    }
    reader.skip(1);  // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.flag()) {           // frame_cropping_flag
        cropLeft = reader.ue();    // frame_crop_left_offset
        cropRight = reader.ue();   // frame_crop_right_offset
        cropTop = reader.ue();     // frame_crop_top_offset
        cropBottom = reader.ue();  // frame_crop_bottom_offset
    }
    if (!reader.ok() || widthInMbsMinus1 > kMaxSizeInMbsMinus1 ||
        heightInMapUnitsMinus1 > kMaxSizeInMbsMinus1) {
        return std::nullopt;
    }

    const uint64_t fieldFactor = frameMbsOnly ? 1 : 2;  // 2 - frame_mbs_only_flag
    const uint64_t codedWidth = (uint64_t{widthInMbsMinus1} + 1) * 16;
    const uint64_t codedHeight = (uint64_t{heightInMapUnitsMinus1} + 1) * fieldFactor * 16;
    // CropUnitX and CropUnitY; ChromaArrayType is 0 for monochrome and separate colour planes.
    uint64_t cropUnitX = 1;
    uint64_t cropUnitY = fieldFactor;
    if (!chroma.separateColourPlane && chroma.chromaFormatIdc != 0) {
        const uint64_t subWidthC = chroma.chromaFormatIdc == 3 ? 1 : 2;
        const uint64_t subHeightC = chroma.chromaFormatIdc == 1 ? 2 : 1;
        cropUnitX = subWidthC;
        cropUnitY = subHeightC * fieldFactor;
    }
    const uint64_t cropX = cropUnitX * (cropLeft + cropRight);
    const uint64_t cropY = cropUnitY * (cropTop + cropBottom);
    if (cropX >= codedWidth || cropY >= codedHeight) {
        return std::nullopt;
    }
    return H264PictureSize{static_cast<int32_t>(codedWidth - cropX),
                           static_cast<int32_t>(codedHeight - cropY)};
}

}  // namespace lumivar::platform
