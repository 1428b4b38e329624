/*
 * Checks the format pods without a running PipeWire, by building them in small stack buffers and
 * reading them back. A table of one format per encoding drives the round trip and the expected
 * buffer sizes; two further tests cover the refusals, for incomplete formats and for a builder
 * that is too small.
 */
#include "tools/camera/pipewire/pipewire_formats.h"

#include <gtest/gtest.h>
#include <spa/param/buffers.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>

#include <array>

namespace lumivar {
namespace {

using Encoding = NodeFormat::Encoding;

struct FormatCase {
    const char* name;
    NodeFormat format;
    size_t bytes;
    int32_t stride;
};

// Tight layouts as GStreamer lays out these formats for widths that are multiples of 8.
const FormatCase kFormats[] = {
    {"I420: Y plane, then quarter-size U and V",
     {Encoding::i420, 64, 48, 30, 1},
     64 * 48 * 3 / 2,
     64},
    {"NV12: Y plane, then interleaved UV at half height",
     {Encoding::nv12, 1920, 1080, 30, 1},
     1920 * 1080 * 3 / 2,
     1920},
    {"YUY2: two bytes a pixel", {Encoding::yuy2, 640, 480, 30000, 1001}, 640 * 480 * 2, 1280},
    {"H.264: one large access unit", {Encoding::h264, 3840, 2160, 60, 1}, kH264BufferBytes, 0},
};

TEST(PipeWireFormats, OfferedPodsReadBackAsTheFormatAndSizeTheBuffers) {
    for (const auto& row : kFormats) {
        SCOPED_TRACE(row.name);
        // Holds both pods: the Buffers pod is appended behind the format pod in the same builder.
        std::array<uint8_t, 1024> storage{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, storage.data(), storage.size());
        const spa_pod* pod = buildFormatPod(builder, row.format);
        ASSERT_NE(pod, nullptr);
        EXPECT_EQ(parseFormatPod(*pod), row.format);
        EXPECT_EQ(frameBytes(row.format), row.bytes);
        EXPECT_EQ(frameStride(row.format), row.stride);

        const spa_pod* buffers = buildBuffersPod(builder, row.format);
        ASSERT_NE(buffers, nullptr);
        int32_t size = 0;
        // Starts at -1 because 0 is the right stride for H.264, so a value that was never read
        // would still show.
        int32_t stride = -1;
        int32_t blocks = 0;
        // The parser returns how many properties it filled in, so 3 means that size, stride and
        // blocks were all present as plain integers.
        ASSERT_EQ(spa_pod_parse_object(buffers, SPA_TYPE_OBJECT_ParamBuffers, nullptr,
                                       SPA_PARAM_BUFFERS_size, SPA_POD_Int(&size),
                                       SPA_PARAM_BUFFERS_stride, SPA_POD_Int(&stride),
                                       SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(&blocks)),
                  3);
        EXPECT_EQ(static_cast<size_t>(size), row.bytes);
        EXPECT_EQ(stride, row.stride);
        EXPECT_EQ(blocks, 1);
    }
}

// Each row zeroes a different one of width, height, rate numerator and denominator. The storage is
// as large as in the round trip, so the null comes from the format and not from lack of room.
TEST(PipeWireFormats, FormatsWithoutASizeOrRateAreNotOffered) {
    const NodeFormat bad[] = {
        {Encoding::i420, 0, 480, 30, 1},
        {Encoding::nv12, 640, 0, 30, 1},
        {Encoding::yuy2, 640, 480, 0, 1},
        {Encoding::h264, 640, 480, 30, 0},
    };
    for (const auto& format : bad) {
        std::array<uint8_t, 1024> storage{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, storage.data(), storage.size());
        EXPECT_EQ(buildFormatPod(builder, format), nullptr);
    }
}

TEST(PipeWireFormats, PodsThatDoNotFitTheBuilderAreNotHalfBuilt) {
    // An object's header takes 16 bytes, 8 for the pod and 8 for its type and id, so the first
    // property already has no room. The format itself is valid, which leaves the memory as the
    // reason for the null.
    std::array<uint8_t, 16> storage{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage.data(), storage.size());
    EXPECT_EQ(buildFormatPod(builder, kFormats[0].format), nullptr);
}

}  // namespace
}  // namespace lumivar
