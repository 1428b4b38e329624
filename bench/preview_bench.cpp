// lumivar-bench-preview: the companion app's live preview under load. Recorded libx264 clips
// (the simulator's picture, and a noisy, detailed one) at 1080p30, 1080p60, 4K30 and 4K60 are
// played through the preview's display layer at their frame rate, on two cores, with the
// OpenGL and the software drawing; for each: frames shown per second, enqueue-to-paint time
// (p50, p99, max), CPU per frame, and what was dropped. Needs a display for OpenGL (the script
// runs it under Xvfb, where OpenGL is Mesa's llvmpipe); without one only software is measured.
//
//   LUMIVAR_PREVIEW_BENCH_SECONDS  seconds per row (default 4)
//   LUMIVAR_PREVIEW_SOAK_SECONDS   also play 1080p60 this long and print the resident memory
//                                  every minute (default 0: no soak)
//   LUMIVAR_PREVIEW_CORES          the cores to play on (default "0,1"; "all" for no pinning)
//   LUMIVAR_PREVIEW_ROWS           only the clips whose name contains this text ("4K60")
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "companion/preview/preview_playback.h"
#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"
#include "tools/phone/test_picture.h"

namespace {

using lumivar::CFRef;
using Samples = std::vector<CFRef<CMSampleBufferRef>>;

struct ClipKind {
    const char* name;
    int width;
    int height;
    int framesPerSecond;
    bool noisy;
};

struct Clip {
    ClipKind kind;
    Samples samples;
    size_t bytes = 0;
};

double environmentNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && std::isfinite(value) && value >= 0 ? value : fallback;
}

// Fine texture that moves, with grain: what a camera sees of a bookshelf in dim light.
void paintNoisy(const lumivar::testing::PicturePlanes& picture, uint64_t frame) {
    uint32_t seed = static_cast<uint32_t>(frame) * 2654435761U + 1;
    for (size_t plane = 0; plane < 3; ++plane) {
        const auto& p = picture.planes[plane];
        for (int y = 0; y < p.height; ++y) {
            uint8_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
            for (int x = 0; x < p.width; ++x) {
                seed = seed * 1664525U + 1013904223U;
                const int grain = static_cast<int>(seed >> 28) - 8;
                const int texture =
                    plane == 0 ? (((x + static_cast<int>(frame) * 3) * 7 ^ y * 13) & 63) + 96
                               : 128 + ((x / 16 + y / 16 + static_cast<int>(plane)) & 15) - 8;
                row[x] = static_cast<uint8_t>(std::clamp(texture + grain, 16, 235));
            }
        }
    }
}

Clip encode(const ClipKind& kind) {
    lumivar::testing::EncoderSettings settings;
    settings.width = kind.width;
    settings.height = kind.height;
    settings.framesPerSecond = kind.framesPerSecond;
    // One second looped: an IDR picture each second, as after a phone's keyframe interval.
    settings.frames = kind.framesPerSecond;
    settings.keyframeInterval = kind.framesPerSecond;
    settings.tune = "zerolatency";
    if (kind.noisy) {
        settings.painter = paintNoisy;
    } else {
        const auto picture = std::make_shared<lumivar::phone::TestPicture>(kind.width, kind.height);
        settings.painter = [picture](const lumivar::testing::PicturePlanes& planes,
                                     uint64_t frame) { picture->draw(frame, planes); };
    }
    Clip clip{kind, {}, 0};
    lumivar::Decoder phone;
    phone.frameRate = kind.framesPerSecond;
    for (const auto& unit : lumivar::testing::encodeH264Clip(settings)) {
        clip.bytes += unit.size();
        clip.samples.push_back(phone.decode(unit));
    }
    return clip;
}

// The clips, encoded a few at a time on all cores before the playing is pinned.
std::vector<Clip> encodeAll(const std::vector<ClipKind>& kinds) {
    std::vector<Clip> clips(kinds.size());
    std::vector<std::thread> encoders;
    for (size_t i = 0; i < kinds.size(); ++i) {
        encoders.emplace_back([&clips, &kinds, i] { clips[i] = encode(kinds[i]); });
    }
    for (std::thread& encoder : encoders) {
        encoder.join();
    }
    return clips;
}

bool pinTo(const std::string& cores) {
    if (cores == "all") {
        return true;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream list(cores);
    std::string core;
    while (std::getline(list, core, ',')) {
        CPU_SET(std::stoi(core), &set);
    }
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// Median latency of the last third of the pictures minus that of the first third.
double drift(const std::vector<double>& latencies) {
    const size_t third = latencies.size() / 3;
    if (third == 0) {
        return 0;
    }
    const std::vector<double> first(latencies.begin(), latencies.begin() + third);
    const std::vector<double> last(latencies.end() - third, latencies.end());
    return percentile(last, 0.5) - percentile(first, 0.5);
}

void report(const Clip& clip, const lumivar::PlaybackFigures& figures) {
    const double interval = 1000.0 / clip.kind.framesPerSecond;
    const double p99 = percentile(figures.enqueueToPaintMs, 0.99);
    const double mostDrift = drift(figures.enqueueToPaintMs);
    const bool everyFrame = figures.painted == figures.enqueued;
    const bool live = clip.kind.framesPerSecond == 60 && clip.kind.width == 3840;
    // At 4K60 every decoded picture must reach the screen (drops only to an IDR picture) and the
    // latency must not grow; elsewhere every frame within one frame interval.
    const bool met = live ? mostDrift < interval && figures.replacedUnpainted == 0
                          : everyFrame && p99 <= interval;
    std::printf(
        "%-16s %-8s %6.1f fps shown  enqueue-to-paint p50 %6.1f p99 %6.1f max %7.1f ms  "
        "CPU %5.1f ms/frame  dropped %4llu to IDR, %4llu unpainted  drift %+6.1f ms  %s\n",
        clip.kind.name, figures.drawing.rfind("OpenGL", 0) == 0 ? "OpenGL" : "software",
        static_cast<double>(figures.painted) / figures.seconds,
        percentile(figures.enqueueToPaintMs, 0.5), p99, percentile(figures.enqueueToPaintMs, 1.0),
        figures.painted == 0 ? 0.0 : 1000.0 * figures.cpuSeconds / figures.painted,
        static_cast<unsigned long long>(figures.droppedBehind),
        static_cast<unsigned long long>(figures.replacedUnpainted), mostDrift,
        met ? "goal met" : "GOAL MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "Usage: lumivar-bench-preview [--rows CLIP]\n"
        "Recorded clips through the app's live preview at their frame rate, OpenGL and software\n"
        "drawing, pinned to two cores (without a display, run it under xvfb-run).\n"
        "  --rows CLIP   only the clips whose name contains CLIP, e.g. \"4K60 noisy\"\n"
        "                (one row: lumivar-bench-preview --rows \"1080p30 picture\"); the\n"
        "                variable LUMIVAR_PREVIEW_ROWS does the same\n"
        "  LUMIVAR_PREVIEW_BENCH_SECONDS  seconds per row (default 4)\n"
        "  LUMIVAR_PREVIEW_SOAK_SECONDS   a memory soak of this length after the rows (default 0)\n"
        "  LUMIVAR_PREVIEW_CORES          the cores to pin to (default 0,1)\n";
    lumivar::bench::BenchArguments arguments =
        lumivar::bench::readBenchArguments(argc, argv, kUsage);
    if (arguments.exitNow) {
        return *arguments.exitNow;
    }
    if (const char* rows = std::getenv("LUMIVAR_PREVIEW_ROWS"); arguments.rows.empty() && rows) {
        arguments.rows = rows;
    }
    const double seconds = environmentNumber("LUMIVAR_PREVIEW_BENCH_SECONDS", 4);
    const double soakSeconds = environmentNumber("LUMIVAR_PREVIEW_SOAK_SECONDS", 0);
    const char* coresText = std::getenv("LUMIVAR_PREVIEW_CORES");
    const std::string cores = coresText != nullptr && *coresText != '\0' ? coresText : "0,1";
    const std::vector<ClipKind> kinds = {
        {"1080p30 picture", 1920, 1080, 30, false}, {"1080p60 picture", 1920, 1080, 60, false},
        {"4K30 picture", 3840, 2160, 30, false},    {"4K60 picture", 3840, 2160, 60, false},
        {"1080p30 noisy", 1920, 1080, 30, true},    {"1080p60 noisy", 1920, 1080, 60, true},
        {"4K30 noisy", 3840, 2160, 30, true},       {"4K60 noisy", 3840, 2160, 60, true},
    };
    std::vector<ClipKind> chosen;
    for (const ClipKind& kind : kinds) {
        if (arguments.chosen(kind.name)) {
            chosen.push_back(kind);
        }
    }
    std::vector<Clip> clips;
    try {
        clips = encodeAll(chosen);
    } catch (const std::exception& error) {
        std::cerr << "lumivar-bench-preview: cannot encode the clips: " << error.what() << "\n";
        return 1;
    }
    for (const Clip& clip : clips) {
        std::printf("clip %-16s %3zu frames, %6.2f Mbit/s\n", clip.kind.name, clip.samples.size(),
                    8.0 * static_cast<double>(clip.bytes) / 1e6);
    }
    if (!pinTo(cores)) {
        std::cerr << "lumivar-bench-preview: cannot run on cores " << cores << "\n";
        return 1;
    }
    lumivar::PreviewPlayback playback;
    std::vector<bool> drawings{false};
    if (lumivar::PreviewPlayback::openGLAvailable()) {
        drawings.push_back(true);
    } else {
        std::printf("no OpenGL here: software drawing only\n");
    }
    std::printf("cores %s, %.0f s per row, window 1280 x 720\n", cores.c_str(), seconds);
    for (const bool openGL : drawings) {
        for (const Clip& clip : clips) {
            report(clip, playback.play(clip.samples, clip.kind.framesPerSecond, seconds, openGL));
        }
    }
    if (soakSeconds > 0 && !clips.empty()) {
        const Clip& clip = clips[std::min<size_t>(1, clips.size() - 1)];
        std::printf("soak: %s for %.0f s, %s drawing; resident memory:\n", clip.kind.name,
                    soakSeconds, drawings.back() ? "OpenGL" : "software");
        double next = 0;
        const auto figures =
            playback.play(clip.samples, clip.kind.framesPerSecond, soakSeconds, drawings.back(),
                          [&next](double played) {
                              if (played >= next) {
                                  std::printf("  %5.0f s  %ld KiB\n", played, residentKb());
                                  std::fflush(stdout);
                                  next += 60;
                              }
                          });
        std::printf("  end      %ld KiB\n", residentKb());
        report(clip, figures);
    }
    return 0;
}
