// Cost per frame of the camera service's picture path at 1080p and 4K: decoding a phone's
// sample (one thread, and the frame threads PictureDecoder picks on this machine), and
// converting the decoded picture into each raw format, at its own size and scaled.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/google_benchmark_main.h"
#include "platform/system/usable_cores.h"
#include "shared/video/decoder.h"
#include "shared/video/picture_decoder.h"
#include "shared/video/picture_scaler.h"
#include "shared/video/testing/h264_encoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
using lumivar::CFRef;
using lumivar::RawImageLayout;
using lumivar::RawPixelFormat;

constexpr int kClipFrames = 30;  // one IDR picture, then P pictures, as a phone sends them

// The phone's samples of a clip of this size.
std::vector<CFRef<CMSampleBufferRef>> samplesOf(int width, int height, int frames) {
    lumivar::testing::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frames = frames;
    settings.tune = "zerolatency";
    lumivar::Decoder phone;
    std::vector<CFRef<CMSampleBufferRef>> samples;
    for (const Bytes& unit : lumivar::testing::encodeH264Clip(settings)) {
        samples.push_back(phone.decode(unit));
    }
    return samples;
}

// Decodes the clip over and over: it starts at its IDR picture, so each lap decodes cleanly.
void decodeLoop(benchmark::State& state, unsigned cores) {
    const auto samples =
        samplesOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kClipFrames);
    lumivar::PictureDecoder decoder(cores);
    size_t next = 0;
    for (auto _ : state) {
        lumivar::DecodedPicture picture = decoder.decode(samples[next].get());
        benchmark::DoNotOptimize(picture.frame.get());
        next = (next + 1) % samples.size();
    }
    if (decoder.samplesRefused() != 0) {
        state.SkipWithError("the decoder refused samples");
    }
    state.counters["threads"] = decoder.frameThreads();
}

void BM_DecodeOneThread(benchmark::State& state) {
    decodeLoop(state, 1);
}

void BM_DecodeChosenThreads(benchmark::State& state) {
    decodeLoop(state, lumivar::usableCores());
}

// The first picture of a clip of this size, as the decoder gives it.
std::shared_ptr<const AVFrame> pictureOf(int width, int height) {
    lumivar::PictureDecoder decoder(1);
    return decoder.decode(samplesOf(width, height, 1)[0].get()).frame;
}

// Args: source width and height, output width and height, output format.
void BM_Convert(benchmark::State& state) {
    const std::shared_ptr<const AVFrame> picture =
        pictureOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const RawImageLayout layout{static_cast<RawPixelFormat>(state.range(4)),
                                static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
    Bytes out(layout.size());
    lumivar::PictureScaler scaler;
    for (auto _ : state) {
        if (!picture || !scaler.convert(*picture, layout, out)) {
            state.SkipWithError("the conversion failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

// The black picture at the output size, converted into the output format.
void BM_ConvertBlackARGB(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Bytes argb(static_cast<size_t>(width) * height * 4, 0);
    const RawImageLayout layout{static_cast<RawPixelFormat>(state.range(2)), width, height};
    Bytes out(layout.size());
    lumivar::PictureScaler scaler;
    for (auto _ : state) {
        if (!scaler.convertARGB(argb, width, height, static_cast<size_t>(width) * 4, layout, out)) {
            state.SkipWithError("the conversion failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

constexpr int64_t kI420 = static_cast<int64_t>(RawPixelFormat::i420);
constexpr int64_t kNV12 = static_cast<int64_t>(RawPixelFormat::nv12);
constexpr int64_t kYUY2 = static_cast<int64_t>(RawPixelFormat::yuy2);

void pictureSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"w", "h"})->Args({1920, 1080})->Args({3840, 2160});
}

void conversions(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"w", "h", "outw", "outh", "format"});
    for (const int64_t format : {kI420, kNV12, kYUY2}) {
        benchmark->Args({1920, 1080, 1920, 1080, format});  // the phone's size
        benchmark->Args({3840, 2160, 3840, 2160, format});
        benchmark->Args({3840, 2160, 1920, 1080, format});  // a consumer at a smaller size
        benchmark->Args({1920, 1080, 1280, 720, format});
        benchmark->Args({1920, 1080, 640, 480, format});  // another aspect: bars
    }
}

void blackSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"w", "h", "format"});
    for (const int64_t format : {kI420, kNV12, kYUY2}) {
        benchmark->Args({1920, 1080, format})->Args({3840, 2160, format});
    }
}

BENCHMARK(BM_DecodeOneThread)->Apply(pictureSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeChosenThreads)
    ->Apply(pictureSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Convert)->Apply(conversions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertBlackARGB)->Apply(blackSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::string_view kUsage =
    "Usage: lumivar-bench-picture-decode [--rows NAME] [Google Benchmark's flags]\n"
    "Cost per frame of the camera service's picture path at 1080p and 4K: decoding a phone's\n"
    "sample on one thread and on the frame threads the decoder picks here, converting the\n"
    "decoded picture into I420, NV12 and YUY2 at its own size and scaled, and converting the\n"
    "black picture.\n"
    "  --rows NAME   only the rows whose name contains NAME, e.g. BM_Convert or w:3840\n"
    "                (the same as --benchmark_filter=NAME)\n";

}  // namespace

int main(int argc, char** argv) {
    return lumivar::bench::runGoogleBenchmarks(argc, argv, kUsage,
                                               [] { benchmark::RunSpecifiedBenchmarks(); });
}
