// lumivar-bench-preview: the companion app's live preview under load. Recorded libx264 clips
// at 1080p30, 1080p60, 4K30 and 4K60 are played through the preview's display layer at their
// frame rate, on two cores, with the software and (where there is OpenGL) the OpenGL drawing:
// the simulator's picture; a phone's picture (a detailed scene that pans and moves, with grain,
// at the bitrates a phone sends: 10 and 16 Mbit/s at 1080p30 and 60, 40 and 50 Mbit/s at 4K30
// and 60); and a noisy, detailed worst case. For each row: pictures shown per second, the time
// from enqueue to the screen (p50, p99, max) beside each picture's own decode time on one thread
// (the floor, decoded frame by frame in the same run on the same cores), CPU per picture, drops,
// the decoder's frame threads. A row that plays the preview beside the camera service
// (lumivar-camera --serve with the built plug-in, fed the same phone's 4K30, a PipeWire consumer
// taking its pictures) on the same two cores follows, and a memory run of the phone's 4K60 of
// --minutes. Needs a display for OpenGL (the script runs it under Xvfb, where OpenGL is Mesa's
// llvmpipe); without one only software is measured.
//
//   LUMIVAR_PREVIEW_BENCH_SECONDS  measured seconds per row (default 4)
//   LUMIVAR_PREVIEW_WARM_UP_SECONDS  played before them, not measured (default 3): the decoder
//                                  finds its threads in it
//   LUMIVAR_PREVIEW_CORES          the cores to play on (default "0,1"; "all" for no pinning)
//   LUMIVAR_PREVIEW_ROWS           only the clips whose name contains this text ("4K60")
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "bench/serve_clip.h"
#include "bench/serve_consumer_record.h"
#include "bench/serve_consumers.h"
#include "bench/serve_phone.h"
#include "bench/serve_services.h"
#include "companion/preview/preview_playback.h"
#include "platform/testing/child_process.h"
#include "shared/video/decoder.h"
#include "shared/video/picture_decoder.h"
#include "shared/video/testing/h264_encoder.h"
#include "tools/phone/test_picture.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumivar::CFRef;
using Samples = std::vector<CFRef<CMSampleBufferRef>>;

enum class Scene { simulator, phone, noisy };

struct ClipKind {
    const char* name;
    int width;
    int height;
    int framesPerSecond;
    Scene scene;
    int kilobitsPerSecond = 0;  // the phone's rate control; 0: libx264's own
};

struct Clip {
    ClipKind kind;
    Samples samples;
    size_t bytes = 0;
    // Each picture's decode time on one thread, by its presentation time (the floor).
    std::map<int64_t, double> decodeMs;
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

uint32_t nextRandom(uint32_t& seed) {
    seed = seed * 1664525U + 1013904223U;
    return seed;
}

// Fine texture that moves, with grain: what a camera sees of a bookshelf in dim light.
void paintNoisy(const lumivar::testing::PicturePlanes& picture, uint64_t frame) {
    uint32_t seed = static_cast<uint32_t>(frame) * 2654435761U + 1;
    for (size_t plane = 0; plane < 3; ++plane) {
        const auto& p = picture.planes[plane];
        for (int y = 0; y < p.height; ++y) {
            uint8_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
            for (int x = 0; x < p.width; ++x) {
                const int grain = static_cast<int>(nextRandom(seed) >> 28) - 8;
                const int texture =
                    plane == 0 ? (((x + static_cast<int>(frame) * 3) * 7 ^ y * 13) & 63) + 96
                               : 128 + ((x / 16 + y / 16 + static_cast<int>(plane)) & 15) - 8;
                row[x] = static_cast<uint8_t>(std::clamp(texture + grain, 16, 235));
            }
        }
    }
}

// What a phone's camera sees of a room, held in the hand: a scene with detail at every scale
// (smooth shading, objects with sharp edges, fine texture) that pans a little each picture and
// sways, something that moves across it, and the sensor's grain, new in every picture.
class PhoneScene {
  public:
    PhoneScene(int width, int height, int framesPerSecond)
        : framesPerSecond_(framesPerSecond),
          width_(width + kPanPerSecond * 2),
          height_(height + kSway * 4),
          luma_(static_cast<size_t>(width_) * static_cast<size_t>(height_)),
          blueRed_(luma_.size() / 4 * 2) {
        uint32_t seed = 12345;
        // Shading: a coarse grid of values, bilinearly interpolated, plus two finer octaves.
        std::vector<float> shade(luma_.size(), 0.0F);
        for (const int cell : {width_ / 6, 96, 12}) {
            const int across = width_ / cell + 2;
            const int down = height_ / cell + 2;
            std::vector<float> grid(static_cast<size_t>(across) * static_cast<size_t>(down));
            const float amplitude = cell > 90 ? 70.0F : (cell > 50 ? 30.0F : 14.0F);
            for (float& value : grid) {
                value = (static_cast<float>(nextRandom(seed) >> 16) / 65535.0F - 0.5F) * amplitude;
            }
            for (int y = 0; y < height_; ++y) {
                const float gy = static_cast<float>(y) / static_cast<float>(cell);
                const int y0 = static_cast<int>(gy);
                const float fy = gy - static_cast<float>(y0);
                for (int x = 0; x < width_; ++x) {
                    const float gx = static_cast<float>(x) / static_cast<float>(cell);
                    const int x0 = static_cast<int>(gx);
                    const float fx = gx - static_cast<float>(x0);
                    const auto at = [&](int gx1, int gy1) {
                        return grid[static_cast<size_t>(gy1) * static_cast<size_t>(across) +
                                    static_cast<size_t>(gx1)];
                    };
                    const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
                    const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
                    shade[index(x, y)] += top * (1 - fy) + bottom * fy;
                }
            }
        }
        for (size_t i = 0; i < luma_.size(); ++i) {
            luma_[i] = static_cast<uint8_t>(std::clamp(118.0F + shade[i], 20.0F, 230.0F));
        }
        // Objects: books, frames, a keyboard's keys; each flat with a sharp edge and a fine
        // texture of its own.
        const int objects = width_ * height_ / 9000;
        for (int i = 0; i < objects; ++i) {
            const int w =
                8 + static_cast<int>(nextRandom(seed) % static_cast<uint32_t>(width_ / 12));
            const int h =
                8 + static_cast<int>(nextRandom(seed) % static_cast<uint32_t>(height_ / 8));
            const int left = static_cast<int>(nextRandom(seed) % static_cast<uint32_t>(width_ - w));
            const int top = static_cast<int>(nextRandom(seed) % static_cast<uint32_t>(height_ - h));
            const int value = 30 + static_cast<int>(nextRandom(seed) % 190);
            const int stripes = 2 + static_cast<int>(nextRandom(seed) % 6);
            const uint8_t blue = static_cast<uint8_t>(96 + nextRandom(seed) % 64);
            const uint8_t red = static_cast<uint8_t>(96 + nextRandom(seed) % 64);
            for (int y = top; y < top + h; ++y) {
                for (int x = left; x < left + w; ++x) {
                    const int texture = ((x / stripes + y / 3) & 1) * 10;
                    luma_[index(x, y)] = static_cast<uint8_t>(std::clamp(value + texture, 16, 235));
                    if ((x & 1) == 0 && (y & 1) == 0) {
                        chroma(0, x / 2, y / 2) = blue;
                        chroma(1, x / 2, y / 2) = red;
                    }
                }
            }
        }
        for (size_t i = 0; i < blueRed_.size(); ++i) {
            if (blueRed_[i] == 0) {
                blueRed_[i] = static_cast<uint8_t>(
                    120 + (luma_[(i % (blueRed_.size() / 2)) * 4 % luma_.size()] >> 5));
            }
        }
    }

    void paint(const lumivar::testing::PicturePlanes& picture, uint64_t frame) const {
        const double t = static_cast<double>(frame) / framesPerSecond_;
        // Panning about kPanPerSecond samples a second, swaying up and down.
        const int panX = static_cast<int>(t * kPanPerSecond);
        const int panY = kSway * 2 + static_cast<int>(kSway * std::sin(t * 6.28));
        // A ball crosses the picture in a second.
        const auto& luma = picture.planes[0];
        const int ballX = static_cast<int>(t * luma.width);
        const int ballY = luma.height / 2;
        const int radius = luma.height / 10;
        uint32_t seed = static_cast<uint32_t>(frame) * 2654435761U + 7;
        for (int y = 0; y < luma.height; ++y) {
            uint8_t* row = luma.data + static_cast<ptrdiff_t>(y) * luma.stride;
            const uint8_t* scene = &luma_[index(panX, y + panY)];
            for (int x = 0; x < luma.width; ++x) {
                // Grain of a phone's sensor after its noise reduction: a few levels.
                const int grain = static_cast<int>(nextRandom(seed) >> 29) - 4;
                const int dx = x - ballX;
                const int dy = y - ballY;
                const int value = dx * dx + dy * dy < radius * radius ? 200 : scene[x];
                row[x] = static_cast<uint8_t>(std::clamp(value + grain, 16, 235));
            }
        }
        for (size_t plane = 1; plane < 3; ++plane) {
            const auto& p = picture.planes[plane];
            for (int y = 0; y < p.height; ++y) {
                uint8_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
                for (int x = 0; x < p.width; ++x) {
                    row[x] = chroma(plane - 1, x + panX / 2, y + panY / 2);
                }
            }
        }
    }

  private:
    static constexpr int kPanPerSecond = 96;
    static constexpr int kSway = 12;

    [[nodiscard]] size_t index(int x, int y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    }
    uint8_t& chroma(size_t plane, int x, int y) {
        return blueRed_[plane * (blueRed_.size() / 2) +
                        static_cast<size_t>(y) * static_cast<size_t>(width_ / 2) +
                        static_cast<size_t>(x)];
    }
    [[nodiscard]] uint8_t chroma(size_t plane, int x, int y) const {
        return blueRed_[plane * (blueRed_.size() / 2) +
                        static_cast<size_t>(y) * static_cast<size_t>(width_ / 2) +
                        static_cast<size_t>(x)];
    }

    double framesPerSecond_;
    int width_;
    int height_;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> blueRed_;
};

Clip encode(const ClipKind& kind) {
    lumivar::testing::EncoderSettings settings;
    settings.width = kind.width;
    settings.height = kind.height;
    settings.framesPerSecond = kind.framesPerSecond;
    // One second looped: an IDR picture each second, as after a phone's keyframe interval.
    settings.frames = kind.framesPerSecond;
    settings.keyframeInterval = kind.framesPerSecond;
    settings.tune = "zerolatency";
    if (kind.scene == Scene::noisy) {
        settings.painter = paintNoisy;
    } else if (kind.scene == Scene::phone) {
        const auto scene =
            std::make_shared<PhoneScene>(kind.width, kind.height, kind.framesPerSecond);
        settings.painter = [scene](const lumivar::testing::PicturePlanes& planes, uint64_t frame) {
            scene->paint(planes, frame);
        };
        // A phone's encoder holds its rate within about a second of video.
        const std::string rate = std::to_string(kind.kilobitsPerSecond);
        settings.x264Params = "bitrate=" + rate + ":vbv-maxrate=" + rate + ":vbv-bufsize=" + rate;
    } else {
        const auto picture = std::make_shared<lumivar::phone::TestPicture>(kind.width, kind.height);
        settings.painter = [picture](const lumivar::testing::PicturePlanes& planes,
                                     uint64_t frame) { picture->draw(frame, planes); };
    }
    Clip clip{kind, {}, 0, {}};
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

int64_t presentationMs(CMSampleBufferRef sample) {
    const CMTime time = CMSampleBufferGetPresentationTimeStamp(sample);
    return time.timescale > 0 ? time.value * 1000 / time.timescale : 0;
}

// The floor: each picture decoded on one thread, with no frame threads, as the preview's decoder
// does while it keeps up; the least of three passes, on the cores the rows play on.
void measureDecodeFloor(Clip& clip) {
    for (int pass = 0; pass < 3; ++pass) {
        lumivar::PictureDecoder decoder(1, lumivar::DecoderThreading::slicesOnly);
        for (const CFRef<CMSampleBufferRef>& sample : clip.samples) {
            const Clock::time_point started = Clock::now();
            const lumivar::DecodedPicture picture = decoder.decode(sample.get());
            const double took =
                std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            if (!picture.frame) {
                continue;
            }
            const int64_t at = presentationMs(sample.get());
            const auto known = clip.decodeMs.find(at);
            clip.decodeMs[at] = known == clip.decodeMs.end() ? took : std::min(known->second, took);
        }
    }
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

// The goal of a row, by its size and rate: every picture shown with enqueue-to-screen p99 within
// the picture's own decode time and one frame interval; at 4K60, at least 50 pictures a second.
struct Verdict {
    bool met = false;
    std::string goal;
};

Verdict judge(const ClipKind& kind, double shownPerSecond, bool everyPicture, double p99Beyond,
              double interval) {
    char text[96];
    if (kind.width == 3840 && kind.framesPerSecond == 60) {
        std::snprintf(text, sizeof text, "goal >= 50 fps shown");
        return {shownPerSecond >= 50, text};
    }
    std::snprintf(text, sizeof text, "goal every picture, p99 beyond decode <= %.1f ms", interval);
    return {everyPicture && p99Beyond <= interval, text};
}

void report(const Clip& clip, const lumivar::PlaybackFigures& figures, const char* label = "") {
    const double interval = 1000.0 / clip.kind.framesPerSecond;
    // Each picture's time on the screen beyond its own decode time, frame by frame.
    std::vector<double> beyond;
    std::vector<double> floor;
    for (size_t i = 0; i < figures.enqueueToScreenMs.size(); ++i) {
        const auto known = clip.decodeMs.find(figures.presentationTimesMs[i]);
        const double decode = known == clip.decodeMs.end() ? 0 : known->second;
        floor.push_back(decode);
        beyond.push_back(figures.enqueueToScreenMs[i] - decode);
    }
    const double shown = static_cast<double>(figures.painted) / figures.seconds;
    const Verdict verdict =
        judge(clip.kind, shown, figures.painted + figures.heldAtEnd >= figures.enqueued,
              percentile(beyond, 0.99), interval);
    std::printf(
        "%-16s %-8s%s %5.1f fps shown  to screen p50 %6.1f p99 %6.1f max %6.1f ms  own decode "
        "p50 %5.1f p99 %5.1f  beyond it p99 %6.1f ms  CPU %5.1f ms/picture  dropped %4llu to "
        "IDR, %4llu unpainted  threads %d  %s: %s\n",
        clip.kind.name, figures.drawing.rfind("OpenGL", 0) == 0 ? "OpenGL" : "software", label,
        shown, percentile(figures.enqueueToScreenMs, 0.5),
        percentile(figures.enqueueToScreenMs, 0.99), percentile(figures.enqueueToScreenMs, 1.0),
        percentile(floor, 0.5), percentile(floor, 0.99), percentile(beyond, 0.99),
        figures.painted == 0 ? 0.0 : 1000.0 * figures.cpuSeconds / figures.painted,
        static_cast<unsigned long long>(figures.droppedBehind),
        static_cast<unsigned long long>(figures.replacedUnpainted), figures.mostFrameThreads,
        verdict.goal.c_str(), verdict.met ? "goal met" : "GOAL MISSED");
    std::fflush(stdout);
}

// CPU time of each thread of a process so far, in seconds, by thread id, with its name, from
// /proc/PID/task.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};
using ThreadTimes = std::map<long, ThreadTime>;

ThreadTimes threadTimes(pid_t pid) {
    ThreadTimes times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            close + 2 > text.size()) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long ticks[2] = {};
        // After the name: the state is field 3; utime and stime are fields 14 and 15.
        for (int at = 3; at <= 15 && fields >> field; ++at) {
            if (at >= 14) {
                ticks[at - 14] = std::stoull(field);
            }
        }
        times[std::atol(task.path().filename().c_str())] = {
            text.substr(open + 1, close - open - 1),
            static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK))};
    }
    return times;
}

// Threads come and go during a row (the preview's decoder threads end with it): each reading
// keeps the latest time of every thread seen.
void addReading(ThreadTimes& latest, const ThreadTimes& reading) {
    for (const auto& [id, time] : reading) {
        latest[id] = time;
    }
}

// The threads that spent the most between two readings, as "name/id 12.3" (ms a frame).
std::string threadCosts(const ThreadTimes& before, const ThreadTimes& after, double frames) {
    std::vector<std::pair<double, std::string>> costs;
    double total = 0;
    for (const auto& [id, time] : after) {
        const auto known = before.find(id);
        const double spent = time.seconds - (known == before.end() ? 0 : known->second.seconds);
        total += spent;
        if (spent > 0) {
            costs.emplace_back(spent, time.name + "/" + std::to_string(id));
        }
    }
    std::sort(costs.rbegin(), costs.rend());
    char item[96];
    std::snprintf(item, sizeof item, "all %.1f:", 1000.0 * total / std::max(frames, 1.0));
    std::string text = item;
    for (size_t i = 0; i < costs.size() && i < 8; ++i) {
        std::snprintf(item, sizeof item, " %s %.1f", costs[i].second.c_str(),
                      1000.0 * costs[i].first / std::max(frames, 1.0));
        text += item;
    }
    return text;
}

// The service's log, read from its output while it runs: its decoder's threads, and anything it
// says about frames it could not keep.
class ServiceLog {
  public:
    explicit ServiceLog(lumivar::testing::ChildProcess& service)
        : thread_([this, &service] { read(service); }) {}
    ~ServiceLog() {
        stopping_ = true;
        thread_.join();
    }
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    void read(lumivar::testing::ChildProcess& service) {
        while (!stopping_) {
            const auto line = service.readLine(std::chrono::milliseconds(200));
            if (!line) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard lock(mutex_);
            if (lines_.size() < kMostLines) {
                lines_.push_back(*line);
            }
        }
    }

    static constexpr size_t kMostLines = 40;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// The clip of the row beside the service: the phone's 4K30 picture with each picture's number
// drawn in its top band, which the service's consumer reads back, and the samples the app's link
// makes of the same access units.
struct SharedClip {
    lumivar::bench::ServeClip serve;
    Clip preview;
};

SharedClip encodeShared(const ClipKind& kind) {
    const auto scene = std::make_shared<PhoneScene>(kind.width, kind.height, kind.framesPerSecond);
    SharedClip clip{lumivar::bench::makeServeClip(
                        kind.width, kind.height, kind.kilobitsPerSecond * 1000,
                        [scene](const lumivar::testing::PicturePlanes& planes, uint64_t frame) {
                            scene->paint(planes, frame);
                        },
                        1.0),
                    Clip{kind, {}, 0, {}}};
    lumivar::Decoder phone;
    phone.frameRate = kind.framesPerSecond;
    for (const auto& unit : clip.serve.accessUnits) {
        clip.preview.bytes += unit.size();
        clip.preview.samples.push_back(phone.decode(unit));
    }
    return clip;
}

constexpr const char* kBesideServiceRow = "4K30 phone + service";

// The preview and the camera service on the same cores: the benchmark's phone sends the clip at
// 30 fps to lumivar-camera --serve (the built plug-in inside it, its private D-Bus, PipeWire and
// WirePlumber started here, on these cores too) with a PipeWire consumer of this process asking
// for I420 at the phone's size, while the preview plays the samples of the same access units,
// each enqueued at the moment the phone sends it. Counts the pictures each kept.
void playBesideService(lumivar::PreviewPlayback& playback, const SharedClip& clip, double seconds,
                       double warmUpSeconds) {
    using namespace std::chrono_literals;
    namespace bench = lumivar::bench;
    const char* name = kBesideServiceRow;
    const auto notMeasured = [name](const std::string& why) {
        std::printf("%s: not measured: %s\n", name, why.c_str());
    };
    auto services = bench::ServeServices::start();
    if (!services) {
        return notMeasured(services.error());
    }
    auto consumers = bench::PipeWireConsumers::connect();
    if (!consumers) {
        return notMeasured(consumers.error());
    }
    if (!(*consumers)->awaitClient("WirePlumber", 20s)) {
        return notMeasured("wireplumber did not connect to PipeWire");
    }
    const auto phone = bench::ServePhone::open(clip.serve);
    if (!phone) {
        return notMeasured("cannot listen on loopback");
    }
    const std::string plugins = std::string(LUMIVAR_BUILD_DIR) + "/plugin";
    lumivar::testing::ChildProcess service(
        LUMIVAR_CAMERA_BINARY, {"--serve", "--quiet", "--plugins", plugins},
        {"LUMIVAR_PEERS=127.0.0.1:" + std::to_string(phone->port()),
         "USBMUXD_SOCKET_ADDRESS=UNIX:/nonexistent/lumivar-bench-usbmuxd",
         "LUMIVAR_SYSTEM_LOG_SOCKET=/nonexistent/lumivar-bench-log"},
        true);
    if (!service.started()) {
        return notMeasured("lumivar-camera does not start");
    }
    const ServiceLog log(service);
    const auto stopService = [&service] {
        service.signal(SIGINT);
        if (!service.wait(10s)) {
            service.terminate();
        }
    };
    const auto node = (*consumers)->awaitCamera("", 15s);
    if (!node) {
        stopService();
        return notMeasured("no camera node appeared");
    }
    const auto record = std::make_shared<bench::ConsumerRecord>(phone->sends());
    (*consumers)->add(*node, clip.serve.width, clip.serve.height, record);
    phone->sendTo(bench::SendTo::phoneConnection);
    // The consumer gets black pictures until the service has decoded the phone's first IDR
    // picture; the row starts once the phone's pictures flow and the service's decoder has had
    // the time to find its threads.
    record->setMeasuring(true);
    const Clock::time_point waitUntil = Clock::now() + 15s;
    while (record->summary().latencies.empty() && Clock::now() < waitUntil) {
        std::this_thread::sleep_for(50ms);
    }
    const bool flowing = !record->summary().latencies.empty();
    record->setMeasuring(false);
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    if (!flowing) {
        phone->sendTo(bench::SendTo::nobody);
        (*consumers)->removeAll();
        stopService();
        return notMeasured("the service's consumer received none of the phone's pictures");
    }
    // The preview's first sample, the clip's IDR picture, goes when the phone next sends it to
    // the service: both decoders meet the same IDR pictures at the same moments, as they would
    // from one phone.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 30);
    Clock::time_point firstDue(std::chrono::nanoseconds(phone->sends().latest(0).sentNanos));
    while (firstDue < Clock::now() + 1s) {
        firstDue += period * bench::kClipFrames;
    }
    const pid_t servicePid = service.pid();
    // The phone numbers its sends from its first, sent or not; the row counts by those numbers.
    std::atomic<uint64_t> lastSequence{0};
    phone->observeSends([&lastSequence](std::span<const uint8_t>, uint64_t sequence, int64_t) {
        lastSequence = sequence;
    });
    std::this_thread::sleep_for(100ms);
    const ThreadTimes serviceBefore = threadTimes(servicePid);
    const ThreadTimes ownBefore = threadTimes(getpid());
    ThreadTimes serviceAfter = serviceBefore;
    ThreadTimes ownAfter = ownBefore;
    const auto read = [&] {
        addReading(serviceAfter, threadTimes(servicePid));
        addReading(ownAfter, threadTimes(getpid()));
    };
    const uint64_t sentBefore = lastSequence;
    record->setMeasuring(true);
    const lumivar::PlaybackFigures figures = playback.play(
        clip.preview.samples, clip.preview.kind.framesPerSecond, seconds, false, warmUpSeconds,
        [&read](double) { read(); }, 1280, 720, firstDue);
    const uint64_t sentAfter = lastSequence;
    read();
    // The last frames sent are still on their way (a frame thread holds one back).
    std::this_thread::sleep_for(300ms);
    record->setMeasuring(false);
    phone->observeSends({});
    phone->sendTo(bench::SendTo::nobody);
    (*consumers)->removeAll();
    stopService();
    std::this_thread::sleep_for(300ms);  // the service's last lines, its summary among them
    const bench::ConsumerRecord::Summary summary = record->summary();
    std::vector<bool> got(sentAfter - sentBefore, false);
    for (const uint64_t sequence : summary.sequences) {
        if (sequence > sentBefore && sequence <= sentAfter) {
            got[sequence - sentBefore - 1] = true;
        }
    }
    const auto kept = static_cast<uint64_t>(std::count(got.begin(), got.end(), true));
    // The missing frames by their number in the clip (0 and 30 are its IDR pictures).
    std::string missing;
    for (size_t i = 0; i < got.size(); ++i) {
        if (!got[i]) {
            missing += " " + std::to_string((sentBefore + i) % bench::kClipFrames);
        }
    }
    std::vector<double> latencies;
    for (const int64_t nanos : summary.latencies) {
        latencies.push_back(static_cast<double>(nanos) / 1e6);
    }
    report(clip.preview, figures, " + service");
    const bool previewKept = figures.painted + figures.heldAtEnd >= figures.enqueued;
    const bool serviceKept = kept == got.size() && !got.empty();
    std::printf(
        "%s: the preview showed %llu of %llu pictures; the service's "
        "consumer got %llu of the %zu frames sent (send to buffer p50 %.1f p99 %.1f ms, %llu "
        "without a number, %llu repeated); goal both keep every picture: %s\n",
        name, static_cast<unsigned long long>(figures.painted),
        static_cast<unsigned long long>(figures.enqueued), static_cast<unsigned long long>(kept),
        got.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
        static_cast<unsigned long long>(summary.unnumbered),
        static_cast<unsigned long long>(summary.repeated),
        previewKept && serviceKept ? "goal met" : "GOAL MISSED");
    if (!missing.empty()) {
        std::printf("  frames the service's consumer missed, by their number in the clip:%s\n",
                    missing.c_str());
    }
    const double frames = static_cast<double>(std::max<uint64_t>(sentAfter - sentBefore, 1));
    std::printf("  CPU ms a frame, service threads: %s\n",
                threadCosts(serviceBefore, serviceAfter, frames).c_str());
    std::printf("  CPU ms a frame, this process (preview, phone, consumer): %s\n",
                threadCosts(ownBefore, ownAfter, frames).c_str());
    for (const std::string& line : log.lines()) {
        std::printf("  service: %s\n", line.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "Usage: lumivar-bench-preview [--rows CLIP] [--minutes M]\n"
        "Recorded clips through the app's live preview at their frame rate, software and OpenGL\n"
        "drawing, pinned to two cores (without a display, run it under xvfb-run).\n"
        "  --rows CLIP   only the clips whose name contains CLIP, e.g. \"4K60 phone\"\n"
        "                (one row: lumivar-bench-preview --rows \"1080p30 phone\"; the row\n"
        "                beside the camera service: --rows service); the\n"
        "                variable LUMIVAR_PREVIEW_ROWS does the same\n"
        "  --minutes M   the memory run's length, the phone's 4K60 (default 1; 0: none;\n"
        "                scripts/bench.sh runs 10)\n"
        "  LUMIVAR_PREVIEW_BENCH_SECONDS  measured seconds per row (default 4)\n"
        "  LUMIVAR_PREVIEW_WARM_UP_SECONDS  played before them, not measured (default 3)\n"
        "  LUMIVAR_PREVIEW_CORES          the cores to pin to (default 0,1)\n";
    lumivar::bench::BenchArguments arguments =
        lumivar::bench::readBenchArguments(argc, argv, kUsage, true);
    if (arguments.exitNow) {
        return *arguments.exitNow;
    }
    if (const char* rows = std::getenv("LUMIVAR_PREVIEW_ROWS"); arguments.rows.empty() && rows) {
        arguments.rows = rows;
    }
    const double seconds = environmentNumber("LUMIVAR_PREVIEW_BENCH_SECONDS", 4);
    const double warmUpSeconds = environmentNumber("LUMIVAR_PREVIEW_WARM_UP_SECONDS", 3);
    const double soakSeconds = 60.0 * arguments.minutes.value_or(1.0);
    const char* coresText = std::getenv("LUMIVAR_PREVIEW_CORES");
    const std::string cores = coresText != nullptr && *coresText != '\0' ? coresText : "0,1";
    const std::vector<ClipKind> kinds = {
        {"1080p30 picture", 1920, 1080, 30, Scene::simulator},
        {"1080p60 picture", 1920, 1080, 60, Scene::simulator},
        {"4K30 picture", 3840, 2160, 30, Scene::simulator},
        {"4K60 picture", 3840, 2160, 60, Scene::simulator},
        {"1080p30 phone", 1920, 1080, 30, Scene::phone, 10000},
        {"1080p60 phone", 1920, 1080, 60, Scene::phone, 16000},
        {"4K30 phone", 3840, 2160, 30, Scene::phone, 40000},
        {"4K60 phone", 3840, 2160, 60, Scene::phone, 50000},
        {"1080p30 noisy", 1920, 1080, 30, Scene::noisy},
        {"1080p60 noisy", 1920, 1080, 60, Scene::noisy},
        {"4K30 noisy", 3840, 2160, 30, Scene::noisy},
        {"4K60 noisy", 3840, 2160, 60, Scene::noisy},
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
    // The phone's 4K30 again, with each picture's number drawn in, for the row beside the
    // service.
    std::optional<SharedClip> shared;
    if (arguments.chosen(kBesideServiceRow)) {
        try {
            shared = encodeShared(*std::find_if(kinds.begin(), kinds.end(), [](const auto& kind) {
                return std::string(kind.name) == "4K30 phone";
            }));
        } catch (const std::exception& error) {
            std::cerr << "lumivar-bench-preview: cannot encode the clip beside the service: "
                      << error.what() << "\n";
            return 1;
        }
    }
    // Everything from here on runs on these cores, the service and its PipeWire among it.
    if (!pinTo(cores)) {
        std::cerr << "lumivar-bench-preview: cannot run on cores " << cores << "\n";
        return 1;
    }
    if (shared) {
        measureDecodeFloor(shared->preview);
    }
    for (Clip& clip : clips) {
        measureDecodeFloor(clip);
        std::vector<double> floor;
        for (const auto& [at, ms] : clip.decodeMs) {
            floor.push_back(ms);
        }
        const double idrMs = clip.decodeMs.empty() ? 0 : clip.decodeMs.begin()->second;
        // The clip is one second of video, so its bits are its bitrate.
        std::printf(
            "clip %-16s %3zu pictures, %6.2f Mbit/s; one thread decodes a picture in p50 %5.1f "
            "max %6.1f ms, the IDR picture %6.1f ms\n",
            clip.kind.name, clip.samples.size(), 8.0 * static_cast<double>(clip.bytes) / 1e6,
            percentile(floor, 0.5), percentile(floor, 1.0), idrMs);
    }
    lumivar::PreviewPlayback playback;
    std::vector<bool> drawings{false};
    if (lumivar::PreviewPlayback::openGLAvailable()) {
        drawings.push_back(true);
    } else {
        std::printf("no OpenGL here: software drawing only\n");
    }
    std::printf("cores %s, %.0f s per row after %.0f s of warm-up, window 1280 x 720\n",
                cores.c_str(), seconds, warmUpSeconds);
    for (const bool openGL : drawings) {
        for (const Clip& clip : clips) {
            report(clip, playback.play(clip.samples, clip.kind.framesPerSecond, seconds, openGL,
                                       warmUpSeconds));
        }
    }
    const auto find = [&clips](const char* name) -> const Clip* {
        const auto at = std::find_if(clips.begin(), clips.end(), [name](const Clip& clip) {
            return std::string(clip.kind.name) == name;
        });
        return at == clips.end() ? nullptr : &*at;
    };
    if (shared) {
        try {
            playBesideService(playback, *shared, seconds, warmUpSeconds);
        } catch (const std::exception& error) {
            std::printf("%s: not measured: %s\n", kBesideServiceRow, error.what());
        }
    }
    const Clip* soak = find("4K60 phone");
    if (soakSeconds > 0 && soak != nullptr) {
        // Resident memory after the first fifth (at most a minute) of the run is the baseline:
        // the frame pools, the figures' own lists and the drawing's caches fill up before it.
        const double warmUp = std::min(60.0, soakSeconds / 5);
        std::printf("memory: %s for %.0f s, software drawing; resident memory:\n", soak->kind.name,
                    soakSeconds);
        double next = 0;
        long baseline = -1;
        const auto figures = playback.play(
            soak->samples, soak->kind.framesPerSecond, soakSeconds, false, 0,
            [&next, &baseline, warmUp](double played) {
                if (baseline < 0 && played >= warmUp) {
                    baseline = residentKb();
                    std::printf("  %5.0f s  %ld KiB (after warm-up)\n", played, baseline);
                } else if (played >= next) {
                    std::printf("  %5.0f s  %ld KiB\n", played, residentKb());
                } else {
                    return;
                }
                std::fflush(stdout);
                next = played + 60;
            });
        const long end = residentKb();
        // Growth within a megabyte is the allocator's arenas; a leak of a picture a second
        // would be 12 MiB a second at 4K.
        const bool flat = baseline > 0 && end - baseline <= 1024;
        std::printf("  end      %ld KiB, %+ld KiB since the warm-up; goal no growth: %s\n", end,
                    end - baseline, flat ? "goal met" : "GOAL MISSED");
        report(*soak, figures, " memory");
    }
    return 0;
}
