// libavcodec decides: the samples Decoder builds from libx264's access units must decode to the
// same pictures as the original Annex B stream, and the description must carry the picture size
// the encoder was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared/video/decoder.h"
#include "shared/video/nal_unit_type.h"
#include "shared/video/testing/h264_encoder.h"
#include "shared/video/testing/libavcodec_oracle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

struct DecodedPicture {
    int width = 0;
    int height = 0;
    uint64_t hash = 0;  // FNV-1a over the visible bytes of every plane
};

// Walks the planes in order and each row by its visible bytes only. linesize may exceed the
// visible width, and the padding behind a row has no defined content, so hashing it could make two
// equal pictures differ.
uint64_t hashPlanes(const AVFrame& frame) {
    uint64_t hash = 0xcbf29ce484222325u;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    for (int plane = 0; plane < av_pix_fmt_count_planes(AVPixelFormat(frame.format)); ++plane) {
        const int rowBytes = av_image_get_linesize(AVPixelFormat(frame.format), frame.width, plane);
        // Planes 1 and 2 hold chroma, whose height is the luma height shifted down and rounded up:
        // 474 rows in 4:2:0 give 237, while 4:2:2 has a shift of 0 and keeps all 480.
        const int rows = plane == 0 || plane == 3
                             ? frame.height
                             : AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row =
                frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
            // Counted in bytes, not pixels: a 10-bit luma row of 640 pixels is 1280 bytes.
            for (int x = 0; x < rowBytes; ++x) {
                hash = (hash ^ row[x]) * 0x100000001b3u;
            }
        }
    }
    return hash;
}

// Decodes the packets in order with libavcodec's H.264 decoder; extradata (avcC) may be empty
// for an Annex B stream.
std::vector<DecodedPicture> decodeAll(const Bytes& extradata, const std::vector<Bytes>& packets) {
    std::vector<DecodedPicture> pictures;
    // A failed decode is reported but still returns the pictures so far, since ASSERT macros need
    // a void function. The caller's count checks then stop the comparison. Each frame is reduced
    // to its size and hash inside the callback, so none has to outlive it.
    EXPECT_EQ(testing::decodeWithLibavcodec(
                  packets, extradata,
                  [&](const AVFrame& frame) {
                      pictures.push_back({frame.width, frame.height, hashPlanes(frame)});
                  }),
              0);
    return pictures;
}

// An AVCDecoderConfigurationRecord (ISO/IEC 14496-15) from the description's parameter sets,
// with 4-byte length fields.
Bytes avcC(CMFormatDescriptionRef format) {
    size_t count = 0;
    int headerLength = 0;
    EXPECT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr,
                                                                 &count, &headerLength),
              noErr);
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    // Sorted by the type in the header byte, because the record lists SPS and PPS apart, each
    // group behind its own count.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* set = nullptr;
        size_t size = 0;
        EXPECT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, i, &set, &size,
                                                                     nullptr, nullptr),
                  noErr);
        (nalUnitType(set[0]) == kNALUTypeSPS ? sps : pps).emplace_back(set, set + size);
    }
    EXPECT_FALSE(sps.empty());
    // The version, then the three SPS bytes behind its header: profile, constraint flags and
    // level. The reserved upper bits are ones, so a length field of 4 bytes gives 0xFC | 3 = 0xFF
    // and a single SPS gives 0xE1.
    Bytes record{1,
                 sps[0][1],
                 sps[0][2],
                 sps[0][3],
                 static_cast<uint8_t>(0xFC | (headerLength - 1)),
                 static_cast<uint8_t>(0xE0 | sps.size())};
    // Each set goes behind a two-byte big-endian length; one of 23 bytes starts with 00 17.
    const auto append = [&record](const Bytes& set) {
        record.push_back(static_cast<uint8_t>(set.size() >> 8));
        record.push_back(static_cast<uint8_t>(set.size()));
        record.insert(record.end(), set.begin(), set.end());
    };
    for (const Bytes& set : sps) {
        append(set);
    }
    // Unlike the SPS count, this one fills its whole byte, with no reserved bits.
    record.push_back(static_cast<uint8_t>(pps.size()));
    for (const Bytes& set : pps) {
        append(set);
    }
    return record;
}

struct Clip {
    const char* name;
    testing::EncoderSettings settings;
};

class DecoderOracleTest : public ::testing::TestWithParam<Clip> {};

// One Decoder takes the whole clip, so the description has to survive from unit to unit. Its
// samples and the untouched access units then go through the same libavcodec helper, and the
// pictures are compared by index.
TEST_P(DecoderOracleTest, SamplesDecodeToTheSamePicturesAsTheAnnexBStream) {
    const testing::EncoderSettings& settings = GetParam().settings;
    const std::vector<Bytes> accessUnits = testing::encodeH264Clip(settings);
    ASSERT_EQ(accessUnits.size(), static_cast<size_t>(settings.frames));

    Decoder decoder;
    std::vector<Bytes> samples;
    // Not retained here: the decoder's own reference keeps the description alive after each sample
    // is released at the end of its turn.
    CMFormatDescriptionRef format = nullptr;
    for (const Bytes& accessUnit : accessUnits) {
        const CFRef<CMSampleBufferRef> sample = decoder.decode(accessUnit);
        // This also requires SPS and PPS in every access unit, since Decoder gives no sample
        // without both.
        ASSERT_TRUE(sample);
        // One description object for the whole clip: its parameter sets never change.
        if (format == nullptr) {
            format = CMSampleBufferGetFormatDescription(sample.get());
        }
        EXPECT_EQ(CMSampleBufferGetFormatDescription(sample.get()), format);
        CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample.get());
        char* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(CMBlockBufferGetDataPointer(block, 0, nullptr, &length, &data), noErr);
        // Copied, because the block goes away with the sample.
        samples.emplace_back(data, data + length);
    }
    // The description reports the size after cropping, so 1080 is expected here although 1088 rows
    // are coded.
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format);
    EXPECT_EQ(size.width, settings.width);
    EXPECT_EQ(size.height, settings.height);

    // With the avcC record libavcodec reads packets as length-prefixed units; with empty extradata
    // it looks for start codes.
    const std::vector<DecodedPicture> fromSamples = decodeAll(avcC(format), samples);
    const std::vector<DecodedPicture> fromStream = decodeAll({}, accessUnits);
    // The reference decode must be complete before it can judge anything; equal counts also keep
    // the loop's indexes in range for both lists.
    ASSERT_EQ(fromStream.size(), accessUnits.size());
    ASSERT_EQ(fromSamples.size(), fromStream.size());
    for (size_t i = 0; i < fromStream.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(fromSamples[i].width, settings.width);
        EXPECT_EQ(fromSamples[i].height, settings.height);
        EXPECT_EQ(fromSamples[i].hash, fromStream[i].hash);
    }
}

testing::EncoderSettings clip(int width, int height, const char* pixelFormat = "yuv420p",
                              const char* preset = "veryfast", const char* params = "") {
    testing::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frames = 10;
    settings.pixelFormat = pixelFormat;
    settings.preset = preset;
    settings.x264Params = params;
    return settings;
}

// Sizes that are no multiple of 16 exercise cropping: 1080 is coded as 1088, and 636x474 as
// 640x480. The other clips vary chroma format, bit depth, interlacing and scaling matrices, which
// lengthen or change the parameter sets that Decoder must carry over intact.
INSTANTIATE_TEST_SUITE_P(
    X264Clips, DecoderOracleTest,
    ::testing::Values(
        Clip{"Baseline640x480", clip(640, 480, "yuv420p", "ultrafast")},
        Clip{"High1280x720", clip(1280, 720)}, Clip{"High1920x1080CodedAs1088", clip(1920, 1080)},
        Clip{"Interlaced1920x1080", clip(1920, 1080, "yuv420p", "veryfast", "interlaced=1")},
        Clip{"CroppedBothWays636x474", clip(636, 474)}, Clip{"High422", clip(640, 480, "yuv422p")},
        Clip{"High444", clip(1280, 720, "yuv444p")}, Clip{"High10", clip(640, 480, "yuv420p10le")},
        Clip{"ScalingMatrices", clip(640, 480, "yuv420p", "veryfast", "cqm=jvt")}),
    [](const ::testing::TestParamInfo<Clip>& clipInfo) {
        // Becomes part of the test's name, so a clip name must be unique and hold only letters,
        // digits or underscores.
        return std::string(clipInfo.param.name);
    });

}  // namespace
}  // namespace lumivar
