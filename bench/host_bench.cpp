// CPU and memory of the camera host (lumivar-camera, statistics only, nothing written) while it
// takes a 4K 60 fps stream through the built plug-in. The stream is a pre-encoded libx264 clip
// replayed in a loop by the phone simulator, so no encoder loads the machine during the run.
//
// Environment: LUMIVAR_SOAK_SECONDS (length of the measured run after warm-up, default 600).
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "bench/loopback.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_sample.h"
#include "shared/link/channel/frame_header.h"
#include "shared/link/channel/frame_reader.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ProcessSample;
using testing::sampleProcess;

// These must match the size and rate written out in ensureClip()'s ffmpeg arguments. Changing them
// here alters what is asked of the simulator and what counts as confirmed, not the clip itself.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr double kFramesPerSecond = 60;
constexpr auto kWarmUp = std::chrono::seconds(15);
constexpr auto kSampleEvery = std::chrono::seconds(10);

// The length of the measured run, at least 1. Digits are read up to the first other character, so
// "90s" gives 90, while "abc" and "-5" both end up as 1.
long soakSeconds() {
    const char* value = std::getenv("LUMIVAR_SOAK_SECONDS");
    if (value == nullptr || *value == '\0') {
        return 600;
    }
    return std::max(1L, std::strtol(value, nullptr, 10));
}

// Two seconds of 4K at 60 fps, one IDR a second and no B-frames (the phone sends pictures in
// decode order, one access unit per message), at a phone's bit rate; noise keeps the encoder
// from making the frames unrealistically small. Made once and kept beside the benchmark.
bool ensureClip(const fs::path& clip) {
    // Any non-empty file under this name is taken as it is. After a change to the ffmpeg arguments
    // the old clip has to be deleted, or it keeps being replayed.
    if (fs::exists(clip) && fs::file_size(clip) > 0) {
        return true;
    }
    std::printf("encoding the 4K 60 fps clip once: %s\n", clip.c_str());
    std::fflush(stdout);
    // ffmpeg writes under a second name and the rename comes after it succeeds, so an interrupted
    // encode can't be mistaken for a finished clip. The ending ".partial" names no format, hence
    // the explicit "-f h264", and "-y" overwrites a leftover from an earlier attempt.
    const fs::path partial = clip.string() + ".partial";
    auto encoder = ChildProcess::spawn({"ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=3840x2160:rate=60,noise=alls=8:allf=t",
                                        "-t",
                                        "2",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "veryfast",
                                        "-x264-params",
                                        "bframes=0:keyint=60",
                                        "-b:v",
                                        "40M",
                                        "-maxrate",
                                        "40M",
                                        "-bufsize",
                                        "8M",
                                        "-f",
                                        "h264",
                                        partial.string()},
                                       {});
    if (!encoder || encoder->wait(10min) != 0) {
        return false;
    }
    fs::rename(partial, clip);
    return true;
}

// Reads a child's standard output line by line on its own thread and keeps what the benchmark
// needs from it.
class OutputWatcher {
  public:
    explicit OutputWatcher(int fd) : fd_(fd) {
        // Started in the body rather than the initializer list: thread_ is declared before the
        // mutex, the condition and the lines, and run() uses all of them.
        thread_ = std::thread([this] { run(); });
    }
    // Blocks until run() sees the end of the stream or a read error, so whoever owns the child has
    // to end it first.
    ~OutputWatcher() { thread_.join(); }
    OutputWatcher(const OutputWatcher&) = delete;
    OutputWatcher& operator=(const OutputWatcher&) = delete;

    // The first line that starts with prefix, waiting at most timeout.
    std::optional<std::string> awaitLine(const std::string& prefix,
                                         std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        // The kept lines are searched before the first wait and again at each wake-up, so a line
        // printed before the call is found too, as long as it is among the 200 kept.
        changed_.wait_for(lock, timeout, [&] {
            for (const std::string& line : lines_) {
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            }
            // A child that has closed its output can't print the line any more, so the wait ends
            // early and the result stays empty.
            return ended_;
        });
        return found;
    }

    // The frame counter of the camera host's latest status line ("... frames N ...").
    uint64_t frames() const { return frames_.load(); }

    std::vector<std::string> tail(size_t count) const {
        std::lock_guard lock(mutex_);
        // With 200 lines kept and count 10, this starts at index 190; with fewer lines than count,
        // all of them are returned.
        const size_t from = lines_.size() > count ? lines_.size() - count : 0;
        return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
    }

  private:
    // Runs for as long as the child's output is open, even when nobody waits for a line. A pipe
    // left undrained would fill up and block the child in its writes.
    void run() {
        std::string pending;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            pending.append(chunk, static_cast<size_t>(got));
            // Reads don't end at line breaks: "fra" stays in pending until "mes 12\n" completes
            // it. One read may also complete several lines. Text without a final newline is
            // dropped when the stream ends.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                addLine(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        // ended_ is set under the mutex, so it can't change between a waiter's check and its going
        // to sleep, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    void addLine(const std::string& line) {
        if (const size_t at = line.find(" frames "); at != std::string::npos) {
            // 8 is the length of " frames ", so parsing begins at the number: "up frames 120 ok"
            // matches at 2 and reads 120 from index 10. Lines without the word leave the counter
            // as it was.
            frames_ = std::strtoull(line.c_str() + at + 8, nullptr, 10);
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        // Keeps memory bounded over a long run by dropping the oldest line.
        if (lines_.size() > 200) {
            lines_.erase(lines_.begin());
        }
        changed_.notify_all();
    }

    // Borrowed, not closed here; it has to stay open until the thread is joined.
    int fd_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::atomic<uint64_t> frames_{0};
};

// A child and the reader of its output. The child is ended before the reader is joined, which
// only returns once the child's end of the pipe is closed.
class WatchedChild {
  public:
    explicit WatchedChild(ChildProcess process)
        : process_(std::move(process)), output_(process_.output()) {}
    ~WatchedChild() { process_.terminate(); }
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;

    ChildProcess& process() { return process_; }
    OutputWatcher& output() { return output_; }

  private:
    // The order of these two members matters. output_ is built from process_, and members are
    // destroyed in reverse, so the reader is joined while process_ still exists.
    ChildProcess process_;
    OutputWatcher output_;
};

// A second connection from the computer to the simulator, as the companion app would hold, that
// picks 3840x2160 at 60 fps; the simulator then streams at that rate to the connection that asks
// for video.
class SettingsEditor {
  public:
    ~SettingsEditor() {
        // The shutdown wakes the reader out of recv(). The descriptor itself goes with fd_ after
        // the join, so the reader can't be left using a closed one. No thread exists when the
        // connection failed, hence the joinable() check.
        fd_.shutdownBoth();
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    // True once the simulator itself reports 3840x2160 at 60 fps; having sent the request is not
    // enough. Call it once per object, since assigning over a running reader_ terminates the
    // program. The reader keeps draining the connection until destruction.
    [[nodiscard]] bool choose4K60(uint16_t port, std::chrono::seconds timeout) {
        fd_ = connectLoopback(port);
        if (!fd_.valid()) {
            return false;
        }
        reader_ = std::thread([this] { read(); });
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return confirmed_; });
    }

  private:
    void read() {
        FrameReader reader;
        std::vector<uint8_t> chunk(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                return;
            }
            const auto failed = reader.feed(std::span(chunk.data(), static_cast<size_t>(got)),
                                            [&](Frame&& frame) { handle(frame); });
            if (failed) {
                return;
            }
        }
    }

    // Runs on the reader thread. The first settings that differ from the wanted mode are changed
    // and sent back, and a later message showing that mode confirms it. Settings that already
    // match confirm at once, with nothing sent.
    void handle(const Frame& frame) {
        if (frame.type != rawValue(MessageType::settings)) {
            return;
        }
        std::shared_ptr<Settings> settings = decodeSettings(frame.payload);
        if (!settings) {
            return;
        }
        // Comparing the rate with == works because 60 is exact in floating point.
        const bool is4K60 = settings->activeResolution().width == kWidth &&
                            settings->activeResolution().height == kHeight &&
                            settings->activeFPS == kFramesPerSecond;
        if (is4K60) {
            std::lock_guard lock(mutex_);
            confirmed_ = true;
            changed_.notify_all();
            return;
        }
        // Asks a single time, so further settings messages that still show another mode don't
        // start an exchange of repeated requests. asked_ needs no lock because the reader thread
        // alone uses it.
        if (asked_) {
            return;
        }
        asked_ = true;
        // Edits the record just received instead of building a new one, so its other decoded
        // fields keep the simulator's values.
        settings->setActiveResolution({kWidth, kHeight});
        settings->activeFPS = kFramesPerSecond;
        settings->isCameraEnabled = true;
        const std::string json = encodeJSON(*settings);
        // The header carries the payload's length in bytes. A failed write is not reported here;
        // it shows as a missing confirmation when choose4K60() times out.
        const auto header =
            encodeFrameHeader(rawValue(MessageType::settings), static_cast<uint32_t>(json.size()));
        (void)writeAll(fd_.get(), header,
                       std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    }

    UniqueFd fd_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool confirmed_ = false;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "lumivar-bench-host: %s\n", message.c_str());
    return 1;
}

// Starts the simulator, sets its mode, then starts the camera host and samples it. An early return
// cleans up through the destructors in reverse order: camera host, settings connection, simulator.
int run() {
    const fs::path build = LUMIVAR_BUILD_DIR;
    const fs::path clip = build / "bench" / "replay-4k60.h264";
    const long soak = soakSeconds();
    if (!ensureClip(clip)) {
        return fail("cannot encode the clip with ffmpeg");
    }

    // Port 0 lets the system choose a free port, so the real one is read from the line the
    // simulator prints.
    auto phoneProcess =
        ChildProcess::spawn({LUMIVAR_PHONE_BINARY, "--port", "0", "--replay", clip.string()}, {});
    if (!phoneProcess) {
        return fail("cannot start lumivar-phone");
    }
    WatchedChild phone(std::move(*phoneProcess));
    OutputWatcher& phoneOutput = phone.output();
    const auto listening = phoneOutput.awaitLine("listening 127.0.0.1:", std::chrono::seconds(20));
    if (!listening) {
        return fail("lumivar-phone did not say where it listens");
    }
    const uint16_t port = static_cast<uint16_t>(
        std::strtoul(listening->c_str() + std::string("listening 127.0.0.1:").size(), nullptr, 10));
    SettingsEditor editor;
    if (!editor.choose4K60(port, std::chrono::seconds(10))) {
        return fail("the simulator did not take 3840x2160 at 60 fps");
    }

    // Warm-up plus measurement plus 30 s to spare, 15 + 600 + 30 = 645 by default, so the host
    // doesn't reach its own time limit while it is still being measured.
    const double runSeconds = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(kWarmUp).count() + soak + 30);
    // The host is pointed at the simulator's port, and its usbmuxd address at a socket path meant
    // not to exist, which keeps phones plugged into this computer out of the measurement.
    auto cameraProcess =
        ChildProcess::spawn({LUMIVAR_CAMERA_BINARY, "--plugins", (build / "plugin").string(),
                             "--duration", std::to_string(static_cast<long>(runSeconds))},
                            {"LUMIVAR_PEERS=127.0.0.1:" + std::to_string(port),
                             "USBMUXD_SOCKET_ADDRESS=UNIX:/nonexistent/lumivar-bench-usbmuxd"});
    if (!cameraProcess) {
        return fail("cannot start lumivar-camera");
    }
    WatchedChild camera(std::move(*cameraProcess));
    OutputWatcher& cameraOutput = camera.output();

    std::printf("warming up for %lld s, then measuring for %ld s\n",
                static_cast<long long>(kWarmUp.count()), soak);
    std::fflush(stdout);
    std::this_thread::sleep_for(kWarmUp);
    // The baselines and the start time are taken back to back, so the differences computed later
    // cover nearly the same span.
    const auto warmCamera = sampleProcess(camera.process().pid());
    const auto warmPhone = sampleProcess(phone.process().pid());
    const uint64_t warmFrames = cameraOutput.frames();
    const Clock::time_point begin = Clock::now();
    // wait(0ms) polls for an exit without blocking. A frame count of 0 means that no status line
    // has reported a frame yet.
    if (!warmCamera || !warmPhone || warmFrames == 0 || camera.process().wait(0ms)) {
        for (const std::string& line : cameraOutput.tail(10)) {
            std::fprintf(stderr, "  %s\n", line.c_str());
        }
        return fail("the camera host is not receiving video after warm-up");
    }

    // The peak is the largest of the samples, so a spike between two of them goes unseen.
    long peakKiB = warmCamera->residentKiB;
    ProcessSample endCamera = *warmCamera;
    const Clock::time_point end = begin + std::chrono::seconds(soak);
    while (Clock::now() < end) {
        // The last sleep is cut short to land on the end: a 25 s run is sampled at about 10, 20
        // and 25 s.
        std::this_thread::sleep_until(std::min(end, Clock::now() + kSampleEvery));
        const auto sample = sampleProcess(camera.process().pid());
        if (!sample || camera.process().wait(0ms)) {
            return fail("the camera host ended during the run");
        }
        endCamera = *sample;
        peakKiB = std::max(peakKiB, sample->residentKiB);
    }
    // Read before the host is told to stop, so its shut-down work isn't counted. The rates use the
    // time that really passed rather than the requested length.
    const auto endPhone = sampleProcess(phone.process().pid());
    const uint64_t endFrames = cameraOutput.frames();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    camera.process().signal(SIGINT);
    (void)camera.process().wait(10s);

    const double cpu = endCamera.cpuSeconds - warmCamera->cpuSeconds;
    const double frames = static_cast<double>(endFrames - warmFrames);
    // The simulator's figure is there for comparison, so a missing sample prints as 0 instead of
    // failing the run.
    const double phoneCpu = endPhone ? endPhone->cpuSeconds - warmPhone->cpuSeconds : 0;
    // Signed, and negative when the host holds less memory at the end than after warm-up.
    const long growth = endCamera.residentKiB - warmCamera->residentKiB;
    std::printf("\n%-28s %12s\n", "camera host, 4K 60 fps", "");
    std::printf("%-28s %12.1f s\n", "measured", seconds);
    std::printf("%-28s %12.0f (%.1f fps)\n", "frames taken", frames, frames / seconds);
    // For example, 6 s of CPU over 600 s is 1.000 % of one core, and over 36000 frames it is 166.7
    // us per frame.
    std::printf("%-28s %12.3f %%  (goal < 2 %%)\n", "CPU of one core", 100.0 * cpu / seconds);
    std::printf("%-28s %12.1f us\n", "CPU per frame", frames > 0 ? cpu * 1e6 / frames : 0.0);
    std::printf("%-28s %12ld KiB\n", "RSS after warm-up", warmCamera->residentKiB);
    std::printf("%-28s %12ld KiB\n", "RSS at the end", endCamera.residentKiB);
    std::printf("%-28s %12ld KiB\n", "RSS peak", peakKiB);
    std::printf("%-28s %12ld KiB  (goal: none)\n", "growth", growth);
    std::printf("%-28s %12.3f %%  (the simulator replaying, for scale)\n", "simulator CPU",
                100.0 * phoneCpu / seconds);
    // The tick rate bounds the precision: at 100 ticks a second, CPU time moves in steps of 10 ms,
    // which matters for very short runs.
    std::printf("(CPU from /proc/PID/stat at %ld ticks a second)\n", ::sysconf(_SC_CLK_TCK));
    return 0;
}

}  // namespace
}  // namespace lumivar::bench

int main(int argc, char** argv) {
    // The 15 s, 600 and 10 s in this text are typed by hand and have to follow kWarmUp,
    // soakSeconds() and kSampleEvery.
    constexpr const char* kUsage =
        "Usage: lumivar-bench-host\n"
        "CPU and memory of the camera host taking 4K at 60 fps from the phone simulator's replay;\n"
        "its one row is the whole run.\n"
        "  LUMIVAR_SOAK_SECONDS  measured seconds after a 15 s warm-up (default 600), sampled\n"
        "                        every 10 s\n";
    // The parsed arguments go unused because the benchmark has a single row and takes its one
    // setting from the environment.
    return lumivar::bench::runBenchmark(
        argc, argv, kUsage, "lumivar-bench-host",
        [](const lumivar::bench::BenchArguments&) { return lumivar::bench::run(); });
}
