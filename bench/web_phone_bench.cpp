// The browser phone's relay against the phone simulator, on the same machine, fed the same H.264
// access units the same way: the camera-service benchmark's 1080p30 clip, at 30 fps, through the
// same camera service to the same PipeWire consumer.
//   - browser phone: a page stand-in in this process (tools/web_phone/testing, speaking what
//     page/phone.js sends: one frame of the link per binary WebSocket message, after pairing and
//     the token's handshake, over TLS) -> lumivar-web-phone, the built program in its own
//     process -> the built plug-in in lumivar-camera --serve -> a PipeWire consumer of this
//     process asking for I420;
//   - simulator: lumivar-phone --replay of the same clip -> the same service -> the same consumer.
// Latency runs from the moment an access unit is handed to the socket (the page's WebSocket; the
// simulator's hand-over of the frame to its connections, which lumivar-phone --send-times tells
// on the same steady clock) to the consumer's buffer holding its picture, timed as the
// camera-service benchmark times it (the frame's number drawn in the picture, looked up in a
// table of sends). CPU: lumivar-web-phone's, from /proc/PID/task/*/schedstat, per frame the page
// sent while measuring. The two paths take turns, a row at a time, so that both meet the same
// load on the machine; the service is started afresh for each row.
//
// Environment: LUMIVAR_WEB_PHONE_BENCH_SECONDS (measured seconds per row, default 5),
// LUMIVAR_WEB_PHONE_BENCH_ROUNDS (rows per path, default 3).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "bench/percentiles.h"
#include "bench/serve_clip.h"
#include "bench/serve_consumer_record.h"
#include "bench/serve_consumers.h"
#include "bench/serve_phone.h"
#include "bench/serve_services.h"
#include "bench/web_page_phone.h"
#include "platform/system/broken_pipe.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_sample.h"
#include "tools/phone/replay_clip.h"

namespace lumivar::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBitsPerSecond = 10'000'000;  // the camera-service benchmark's 1080p30 clip
constexpr auto kWarmUp = 2s;
// At 30 fps, 1 % of one core is a third of a millisecond a frame.
constexpr double kBridgeCpuGoalMs = 0.01 * 1000.0 / 30.0;
constexpr double kBeyondGoalMs = 1.0;
constexpr const char* kSimulatorPath = "simulator";
constexpr const char* kBrowserPath = "browser phone";

long environmentNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    const long number =
        value == nullptr || *value == '\0' ? fallback : std::strtol(value, nullptr, 10);
    return std::max(1L, number);
}

// The time a process's threads spent on a processor so far, in nanoseconds (the first field of
// each thread's schedstat); empty when the process is gone.
std::optional<int64_t> runNanos(pid_t pid) {
    std::error_code error;
    fs::directory_iterator tasks(fs::path("/proc") / std::to_string(pid) / "task", error);
    if (error) {
        return std::nullopt;
    }
    int64_t total = 0;
    for (const auto& task : tasks) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long onCpu = 0;
        if (schedstat >> onCpu) {
            total += onCpu;
        }
    }
    return total;
}

// A child's output read on a thread of its own until it ends, so that the child never blocks
// on a full pipe; keeps its last lines for a failure's report and hands each line to a watcher.
class ChildOutput {
  public:
    using Watcher = std::function<void(const std::string&)>;

    ChildOutput(ChildProcess& child, Watcher watcher = {})
        : watcher_(std::move(watcher)), thread_([this, &child] { read(child); }) {}
    ~ChildOutput() {
        stopping_ = true;
        thread_.join();
    }
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;

    void printLast(const char* who) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : last_) {
            std::printf("    %s | %s\n", who, line.c_str());
        }
    }

  private:
    static constexpr size_t kKept = 8;
    static constexpr size_t kLongestLine = 200;

    void read(ChildProcess& child) {
        while (!stopping_) {
            auto line = child.readLine(200ms);
            if (!line) {
                std::this_thread::sleep_for(20ms);  // at the end of output it returns at once
                continue;
            }
            if (line->size() > kLongestLine) {
                line->resize(kLongestLine);
            }
            if (watcher_) {
                watcher_(*line);
            }
            std::lock_guard lock(mutex_);
            last_.push_back(std::move(*line));
            if (last_.size() > kKept) {
                last_.pop_front();
            }
        }
    }

    Watcher watcher_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::deque<std::string> last_;
    std::thread thread_;
};

// The value after prefix on the first line of the child's output that starts with it, within
// timeout; empty when none does.
std::optional<std::string> awaitLine(ChildProcess& child, const std::string& prefix,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line) {
            return std::nullopt;
        }
        if (line->rfind(prefix, 0) == 0) {
            return line->substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> portAfterColon(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

// One of the two phones, running for the whole benchmark: where the service finds it, its send
// table, the process whose CPU is measured, and how many frames it has handed to the socket.
class BenchPhone {
  public:
    virtual ~BenchPhone() = default;
    [[nodiscard]] virtual const char* path() const = 0;
    [[nodiscard]] virtual uint16_t phonePort() const = 0;
    [[nodiscard]] virtual const SendTable& sends() const = 0;
    [[nodiscard]] virtual const SentNumbers& numbers() const = 0;
    [[nodiscard]] virtual pid_t process() const = 0;
    [[nodiscard]] virtual uint64_t framesSent() const = 0;
    // Times the phone was asked for a key frame so far (the simulator's replay does not take
    // such requests: its clip's own IDR pictures come every second).
    [[nodiscard]] virtual uint64_t keyFramesAsked() const { return 0; }
    // Why the phone cannot go on; empty while it can.
    [[nodiscard]] virtual std::string failure() const = 0;
    virtual void printLast() const = 0;
};

// lumivar-phone replaying the clip, its send times read from a FIFO as they come.
class SimulatorPhone final : public BenchPhone {
  public:
    static Expected<std::unique_ptr<SimulatorPhone>> start(const fs::path& folder,
                                                           const ServeClip& clip) {
        // What the simulator replays is exactly the clip's access units, as it cuts the file.
        const fs::path file = folder / "clip-1080p30.h264";
        std::vector<uint8_t> bytes;
        for (const auto& unit : clip.accessUnits) {
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (phone::splitIntoAccessUnits(bytes).accessUnits != clip.accessUnits) {
            return Unexpected(std::string("lumivar-phone would cut the clip otherwise"));
        }
        const fs::path fifo = folder / "simulator-send-times";
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            return Unexpected("cannot make " + fifo.string());
        }
        // Open before the simulator opens its end, so that its open does not wait.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return Unexpected("cannot open " + fifo.string());
        }
        auto phone = std::unique_ptr<SimulatorPhone>(new SimulatorPhone(clip, fd));
        phone->child_.emplace(LUMIVAR_PHONE_BINARY,
                              std::vector<std::string>{"--port", "0", "--replay", file.string(),
                                                       "--send-times", fifo.string()},
                              std::vector<std::string>{}, true);
        if (!phone->child_->started()) {
            return Unexpected(std::string("lumivar-phone does not start"));
        }
        const auto listening = awaitLine(*phone->child_, "listening ", 15s);
        const auto port = listening ? portAfterColon(*listening) : std::nullopt;
        if (!port) {
            return Unexpected(std::string("lumivar-phone did not say where it listens"));
        }
        phone->port_ = *port;
        phone->output_ = std::make_unique<ChildOutput>(*phone->child_);
        phone->reader_ = std::thread([raw = phone.get()] { raw->readSendTimes(); });
        return phone;
    }

    ~SimulatorPhone() override {
        stopping_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        output_.reset();
        if (child_) {
            child_->terminate();
        }
        ::close(fd_);
    }

    const char* path() const override { return kSimulatorPath; }
    uint16_t phonePort() const override { return port_; }
    const SendTable& sends() const override { return sends_; }
    const SentNumbers& numbers() const override { return numbers_; }
    pid_t process() const override { return child_->pid(); }
    uint64_t framesSent() const override { return sent_.load(); }
    std::string failure() const override {
        if (::kill(child_->pid(), 0) != 0) {
            return "lumivar-phone ended";
        }
        return unknown_ > 0 ? std::to_string(unknown_.load()) + " sends of another clip" : "";
    }
    void printLast() const override { output_->printLast("lumivar-phone"); }

  private:
    SimulatorPhone(const ServeClip& clip, int fd) : clip_(clip), fd_(fd) {}

    void readSendTimes() {
        std::string pending;
        char chunk[4096];
        while (!stopping_) {
            pollfd poll{fd_, POLLIN, 0};
            if (::poll(&poll, 1, 200) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) {
                // No writer (yet, or any more).
                std::this_thread::sleep_for(10ms);
                continue;
            }
            pending.append(chunk, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                record(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }

    // "NANOS SIZE TAILHEX", the tail the clip's frames are told apart by.
    void record(const std::string& line) {
        long long nanos = 0;
        unsigned long long size = 0;
        char hex[2 * 16 + 1] = {};
        if (std::sscanf(line.c_str(), "%lld %llu %32s", &nanos, &size, hex) != 3 ||
            std::strlen(hex) != 32) {
            ++unknown_;
            return;
        }
        std::array<uint8_t, 16> tail{};
        for (size_t i = 0; i < tail.size(); ++i) {
            unsigned value = 0;
            std::sscanf(hex + 2 * i, "%2x", &value);
            tail[i] = static_cast<uint8_t>(value);
        }
        const auto found = clip_.numberByTail.find(tail);
        if (found == clip_.numberByTail.end()) {
            ++unknown_;
            return;
        }
        sends_.record(found->second, ++sequence_, nanos);
        numbers_.add(sequence_, found->second);
        ++sent_;
    }

    const ServeClip& clip_;
    const int fd_;
    std::optional<ChildProcess> child_;
    std::unique_ptr<ChildOutput> output_;
    uint16_t port_ = 0;
    SendTable sends_;
    SentNumbers numbers_;
    uint64_t sequence_ = 0;  // reader thread
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> unknown_{0};
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// lumivar-web-phone, in its own runtime and config folders, and the page stand-in paired with it.
class BrowserPhone final : public BenchPhone {
  public:
    static Expected<std::unique_ptr<BrowserPhone>> start(const fs::path& folder,
                                                         const ServeClip& clip) {
        const fs::path runtime = folder / "web-phone-runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        auto phone = std::unique_ptr<BrowserPhone>(new BrowserPhone());
        // Its own runtime folder: the service finds it by LUMIVAR_PEERS alone, and the
        // simulator's rows never see it.
        phone->child_.emplace(
            LUMIVAR_WEB_PHONE_BINARY,
            std::vector<std::string>{"--listen", "127.0.0.1", "--port", "0", "--page-dir",
                                     LUMIVAR_WEB_PAGE_SOURCE_DIR},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.string(),
                                     "XDG_CONFIG_HOME=" + (folder / "web-phone-config").string()},
            true);
        if (!phone->child_->started()) {
            return Unexpected(std::string("lumivar-web-phone does not start"));
        }
        const auto serving = awaitLine(*phone->child_, "serving https://", 20s);
        const auto computers = awaitLine(*phone->child_, "phone ", 5s);
        const auto pairing = awaitLine(*phone->child_, "pair within 5 minutes: ", 5s);
        const auto webPort =
            serving ? portAfterColon(serving->substr(0, serving->find(' '))) : std::nullopt;
        const auto phonePort = computers ? portAfterColon(*computers) : std::nullopt;
        const size_t token = pairing ? pairing->find("#token=") : std::string::npos;
        if (!webPort || !phonePort || token == std::string::npos) {
            return Unexpected(std::string("lumivar-web-phone did not say where it serves"));
        }
        phone->port_ = *phonePort;
        phone->output_ = std::make_unique<ChildOutput>(*phone->child_);
        auto page = WebPagePhone::open(*webPort, pairing->substr(token + 7), clip);
        if (!page) {
            phone->printLast();
            return Unexpected(std::move(page).error());
        }
        phone->page_ = std::move(*page);
        return phone;
    }

    ~BrowserPhone() override {
        page_.reset();
        output_.reset();
        if (child_) {
            child_->terminate();
        }
    }

    const char* path() const override { return kBrowserPath; }
    uint16_t phonePort() const override { return port_; }
    const SendTable& sends() const override { return page_->sends(); }
    const SentNumbers& numbers() const override { return page_->numbers(); }
    pid_t process() const override { return child_->pid(); }
    uint64_t framesSent() const override { return page_->framesSent(); }
    std::string failure() const override {
        if (::kill(child_->pid(), 0) != 0) {
            return "lumivar-web-phone ended";
        }
        const std::string ended = page_->ended();
        return ended.empty() ? "" : "the page's WebSocket ended: " + ended;
    }
    void printLast() const override { output_->printLast("lumivar-web-phone"); }
    [[nodiscard]] uint64_t framesDropped() const { return page_->framesDropped(); }
    uint64_t keyFramesAsked() const override { return page_->keyFramesAsked(); }

  private:
    BrowserPhone() = default;

    std::optional<ChildProcess> child_;
    std::unique_ptr<ChildOutput> output_;
    std::unique_ptr<WebPagePhone> page_;
    uint16_t port_ = 0;
};

// One path's measured rows together.
struct PathResult {
    std::string path;
    int rows = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t unnumbered = 0;
    std::vector<int64_t> latencies;
    std::array<std::vector<int64_t>, kClipFrames> byPicture;  // the latencies of each picture
    int64_t bridgeRunNanos = 0;  // the phone's process, over the measured frames
    double bridgeTickSeconds = 0;
    double serviceSeconds = 0;
    std::vector<std::string> threads;  // the service's decoder lines, one per row
};

std::string pluginFolder() {
    const char* value = std::getenv("LUMIVAR_PLUGIN_PATH");
    return value == nullptr || *value == '\0' ? std::string(LUMIVAR_BUILD_DIR) + "/plugin"
                                              : std::string(value);
}

// One row: the service started for this phone, one consumer on its node, warm-up, the measured
// time. False, after one line that says why, when the path delivered nothing.
bool measureRow(BenchPhone& phone, PipeWireConsumers& consumers, std::chrono::milliseconds length,
                int round, PathResult& result) {
    const std::string row = std::string(phone.path()) + ", row " + std::to_string(round);
    const auto endRow = [&](const std::string& why) {
        std::printf("  %s: %s; its row ends here\n", row.c_str(), why.c_str());
        phone.printLast();
        std::fflush(stdout);
        return false;
    };
    if (const std::string failed = phone.failure(); !failed.empty()) {
        return endRow(failed);
    }
    ChildProcess service(LUMIVAR_CAMERA_BINARY, {"--serve", "--quiet", "--plugins", pluginFolder()},
                         {"LUMIVAR_PEERS=127.0.0.1:" + std::to_string(phone.phonePort()),
                          "USBMUXD_SOCKET_ADDRESS=UNIX:/nonexistent/lumivar-bench-usbmuxd",
                          "LUMIVAR_SYSTEM_LOG_SOCKET=/nonexistent/lumivar-bench-log"},
                         true);
    if (!service.started()) {
        return endRow("lumivar-camera does not start");
    }
    std::mutex decoderMutex;
    std::string decoder;
    bool measured = false;
    {
        const ChildOutput log(service, [&](const std::string& line) {
            if (line.find("H.264 decoder for") != std::string::npos) {
                std::lock_guard lock(decoderMutex);
                decoder = line.substr(line.find("H.264 decoder for"));
            }
        });
        const auto node = consumers.awaitCamera("", 15s);
        if (!node) {
            log.printLast("lumivar-camera");
            endRow("no camera node appeared");
        } else {
            auto record = std::make_shared<ConsumerRecord>(phone.sends());
            consumers.add(*node, kWidth, kHeight, record);
            std::this_thread::sleep_for(kWarmUp);
            if (record->buffersTaken() == 0) {
                log.printLast("lumivar-camera");
                endRow(phone.failure().empty() ? "the consumer received nothing" : phone.failure());
            } else {
                const auto runBefore = runNanos(phone.process());
                const auto ticksBefore = testing::sampleProcess(phone.process());
                const auto serviceBefore = testing::sampleProcess(service.pid());
                const uint64_t sentBefore = phone.framesSent();
                const uint64_t askedBefore = phone.keyFramesAsked();
                record->setMeasuring(true);
                std::this_thread::sleep_for(length);
                record->setMeasuring(false);
                const uint64_t sent = phone.framesSent() - sentBefore;
                const uint64_t asked = phone.keyFramesAsked() - askedBefore;
                const auto runAfter = runNanos(phone.process());
                const auto ticksAfter = testing::sampleProcess(phone.process());
                const auto serviceAfter = testing::sampleProcess(service.pid());
                const auto summary = record->summary();
                if (!runBefore || !runAfter || !ticksBefore || !ticksAfter || sent == 0) {
                    endRow(phone.failure().empty() ? "the phone stopped sending" : phone.failure());
                } else {
                    ++result.rows;
                    result.sent += sent;
                    result.received += summary.latencies.size();
                    result.unnumbered += summary.unnumbered;
                    result.latencies.insert(result.latencies.end(), summary.latencies.begin(),
                                            summary.latencies.end());
                    for (size_t i = 0; i < summary.latencies.size(); ++i) {
                        if (const auto number = phone.numbers().numberOf(summary.sequences[i])) {
                            result.byPicture[static_cast<size_t>(*number)].push_back(
                                summary.latencies[i]);
                        }
                    }
                    result.bridgeRunNanos += *runAfter - *runBefore;
                    result.bridgeTickSeconds += ticksAfter->cpuSeconds - ticksBefore->cpuSeconds;
                    if (serviceBefore && serviceAfter) {
                        result.serviceSeconds +=
                            serviceAfter->cpuSeconds - serviceBefore->cpuSeconds;
                    }
                    const auto rowLatency = percentiles(summary.latencies);
                    // The service's CPU a frame shows a row the machine slowed (its decode
                    // slower on both paths alike) apart from a slow path.
                    const double serviceMs =
                        serviceBefore && serviceAfter
                            ? (serviceAfter->cpuSeconds - serviceBefore->cpuSeconds) * 1e3 /
                                  static_cast<double>(sent)
                            : 0.0;
                    std::printf(
                        "  %-22s %3llu sent, %3zu received, p50 %6.2f ms, p99 %6.2f ms; CPU "
                        "ms/frame: phone %.3f, service %.2f%s\n",
                        row.c_str(), static_cast<unsigned long long>(sent),
                        summary.latencies.size(), rowLatency.p50, rowLatency.p99,
                        static_cast<double>(*runAfter - *runBefore) / 1e6 /
                            static_cast<double>(sent),
                        serviceMs,
                        asked > 0
                            ? ("; asked for " + std::to_string(asked) + " key frame(s)").c_str()
                            : "");
                    measured = true;
                }
            }
            consumers.removeAll();
        }
        service.signal(SIGINT);
        if (!service.wait(10s)) {
            service.terminate();
        }
    }
    std::lock_guard lock(decoderMutex);
    if (measured && !decoder.empty()) {
        result.threads.push_back(decoder);
    }
    std::fflush(stdout);
    return measured;
}

void printResults(const std::vector<PathResult>& results) {
    std::printf("\n%-14s %4s | %6s %8s %6s | %8s %8s %8s | %12s %7s | %12s\n", "path", "rows",
                "sent", "received", "black", "p50 ms", "p99 ms", "max ms", "phone ms/fr", "% core",
                "service ms/fr");
    for (const PathResult& r : results) {
        if (r.latencies.empty()) {
            std::printf("%-14s %4d | not measured\n", r.path.c_str(), r.rows);
            continue;
        }
        const auto latency = percentiles(r.latencies);
        std::printf(
            "%-14s %4d | %6llu %8llu %6llu | %8.2f %8.2f %8.2f | ", r.path.c_str(), r.rows,
            static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
            static_cast<unsigned long long>(r.unnumbered), latency.p50, latency.p99, latency.max);
        if (r.sent > 0) {
            const double perFrame =
                static_cast<double>(r.bridgeRunNanos) / 1e6 / static_cast<double>(r.sent);
            std::printf("%12.3f %7.2f | %12.2f\n", perFrame, perFrame * 30.0 / 10.0,
                        r.serviceSeconds * 1e3 / static_cast<double>(r.sent));
        } else {
            std::printf("%12s %7s | %12s\n", "-", "-", "-");
        }
        for (const auto& line : r.threads) {
            std::printf("%-14s      service: %s\n", "", line.c_str());
        }
    }
    std::printf(
        "(latency: the access unit handed to the socket (the page's WebSocket, the simulator's\n"
        " connections) to the consumer's buffer; phone: CPU of lumivar-web-phone or lumivar-phone\n"
        " (schedstat) per frame sent, %% core at 30 fps; service: lumivar-camera's per frame)\n");
}

const PathResult* find(const std::vector<PathResult>& results, const char* path) {
    for (const auto& result : results) {
        if (result.path == path && !result.latencies.empty()) {
            return &result;
        }
    }
    return nullptr;
}

const char* verdict(bool met) {
    return met ? "goal met" : "goal MISSED";
}

void printGoals(const std::vector<PathResult>& results) {
    std::printf("\n%-48s | %s\n", "goal", "figure");
    const PathResult* browser = find(results, kBrowserPath);
    const PathResult* simulator = find(results, kSimulatorPath);
    if (browser == nullptr || simulator == nullptr) {
        std::printf("%-48s | not measured\n", "browser phone beyond the simulator, p99 <= 1 ms");
    } else {
        const auto ours = percentiles(browser->latencies);
        const auto theirs = percentiles(simulator->latencies);
        std::printf("%-48s | %.2f / %.2f ms (%.2f x)\n", "p50, browser phone / simulator", ours.p50,
                    theirs.p50, ours.p50 / std::max(theirs.p50, 1e-9));
        std::printf("%-48s | %.2f / %.2f ms (%.2f x)\n", "p99, browser phone / simulator", ours.p99,
                    theirs.p99, ours.p99 / std::max(theirs.p99, 1e-9));
        std::printf("%-48s | %+.2f ms: %s\n", "browser phone beyond the simulator, p99 <= 1 ms",
                    ours.p99 - theirs.p99, verdict(ours.p99 - theirs.p99 <= kBeyondGoalMs));
        std::printf("%-48s | %+.2f ms\n", "(the same at p50)", ours.p50 - theirs.p50);
        // Picture by picture: the decode time of each picture is the same on both paths, so
        // the difference of their medians is the relay's part without the clip's spread.
        std::vector<int64_t> differences;
        int largestAt = -1;
        int64_t largest = INT64_MIN;
        for (size_t n = 0; n < kClipFrames; ++n) {
            if (browser->byPicture[n].empty() || simulator->byPicture[n].empty()) {
                continue;
            }
            const int64_t difference =
                static_cast<int64_t>((percentiles(browser->byPicture[n]).p50 -
                                      percentiles(simulator->byPicture[n]).p50) *
                                     1e6);
            differences.push_back(difference);
            if (difference > largest) {
                largest = difference;
                largestAt = static_cast<int>(n);
            }
        }
        if (!differences.empty()) {
            const auto spread = percentiles(differences);
            std::printf(
                "%-48s | median over %zu pictures %+.2f ms, largest %+.2f ms (picture %d)\n",
                "(same picture, medians: browser - simulator)", differences.size(), spread.p50,
                spread.max, largestAt);
        }
    }
    if (browser == nullptr || browser->sent == 0) {
        std::printf("%-48s | not measured\n", "lumivar-web-phone CPU/frame < 0.33 ms (1 % core)");
    } else {
        const double perFrame =
            static_cast<double>(browser->bridgeRunNanos) / 1e6 / static_cast<double>(browser->sent);
        const double ticks = browser->bridgeTickSeconds * 1e3 / static_cast<double>(browser->sent);
        std::printf("%-48s | %.3f ms (%.2f %% of a core; /proc/PID/stat: %.3f ms): %s\n",
                    "lumivar-web-phone CPU/frame < 0.33 ms (1 % core)", perFrame,
                    perFrame * 30.0 / 10.0, ticks, verdict(perFrame < kBridgeCpuGoalMs));
    }
}

constexpr const char* kUsage =
    "Usage: lumivar-bench-web-phone [--rows PATH]\n"
    "The browser phone's relay against the phone simulator, fed the same 1080p30 H.264 the same\n"
    "way (the camera-service benchmark's clip, 30 fps): a page stand-in over TLS and WebSocket\n"
    "-> lumivar-web-phone -> lumivar-camera --serve -> a PipeWire consumer, against\n"
    "lumivar-phone --replay -> the same service -> the same consumer, the paths taking turns a\n"
    "row at a time, on its own D-Bus bus, PipeWire and WirePlumber. Latency from the access\n"
    "unit's hand-over to the socket to the consumer's buffer (p50, p99, the browser phone beyond\n"
    "the simulator at p99: goal at most 1 ms); lumivar-web-phone's CPU per frame (goal under 1 %\n"
    "of a core, 0.33 ms a frame).\n"
    "  --rows PATH   only the paths whose name contains PATH: simulator or browser\n"
    "                (one path: lumivar-bench-web-phone --rows browser)\n"
    "  LUMIVAR_WEB_PHONE_BENCH_SECONDS  measured seconds per row (default 5)\n"
    "  LUMIVAR_WEB_PHONE_BENCH_ROUNDS   rows per path (default 3)\n"
    "  LUMIVAR_PLUGIN_PATH              the plug-in folder the service loads (default: the\n"
    "                                   build's)\n";

int run(const BenchArguments& arguments) {
    ignoreBrokenPipeSignal();
    const bool withSimulator = arguments.chosen(kSimulatorPath);
    const bool withBrowser = arguments.chosen(kBrowserPath);
    if (!withSimulator && !withBrowser) {
        std::fprintf(stderr, "lumivar-bench-web-phone: no path is named '%s'\n",
                     arguments.rows.c_str());
        return 2;
    }
    const auto length =
        std::chrono::milliseconds(environmentNumber("LUMIVAR_WEB_PHONE_BENCH_SECONDS", 5) * 1000);
    const long rounds = environmentNumber("LUMIVAR_WEB_PHONE_BENCH_ROUNDS", 3);
    auto started = ServeServices::start();
    if (!started) {
        std::fprintf(stderr, "lumivar-bench-web-phone: %s\n", started.error().c_str());
        return 1;
    }
    const auto services = std::move(*started);
    auto connected = PipeWireConsumers::connect();
    if (!connected) {
        std::fprintf(stderr, "lumivar-bench-web-phone: %s\n", connected.error().c_str());
        return 1;
    }
    const auto consumers = std::move(*connected);
    if (!consumers->awaitClient("WirePlumber", 20s)) {
        std::fprintf(stderr, "lumivar-bench-web-phone: wireplumber did not connect to PipeWire\n");
        return 1;
    }
    std::printf("1080p30: encoding the clip...\n");
    std::fflush(stdout);
    const ServeClip clip = makeServeClip(kWidth, kHeight, kBitsPerSecond);

    std::vector<std::unique_ptr<BenchPhone>> phones;
    const BrowserPhone* browser = nullptr;  // among phones, when it runs
    if (withSimulator) {
        auto phone = SimulatorPhone::start(services->folder(), clip);
        if (phone) {
            phones.push_back(std::move(*phone));
        } else {
            std::printf("  %s: %s; its rows end here\n", kSimulatorPath, phone.error().c_str());
        }
    }
    if (withBrowser) {
        auto phone = BrowserPhone::start(services->folder(), clip);
        if (phone) {
            browser = phone->get();
            phones.push_back(std::move(*phone));
        } else {
            std::printf("  %s: %s; its rows end here\n", kBrowserPath, phone.error().c_str());
        }
    }
    std::vector<PathResult> results;
    for (const auto& phone : phones) {
        results.push_back({});
        results.back().path = phone->path();
    }
    std::vector<bool> failed(phones.size(), false);
    for (long round = 1; round <= rounds; ++round) {
        // Each path goes first in every other round.
        for (size_t turn = 0; turn < phones.size(); ++turn) {
            const size_t i = round % 2 == 1 ? turn : phones.size() - 1 - turn;
            if (!failed[i]) {
                failed[i] = !measureRow(*phones[i], *consumers, length, static_cast<int>(round),
                                        results[i]);
            }
        }
    }
    if (browser != nullptr && browser->framesDropped() > 0) {
        std::printf("  the page dropped %llu frames with more than 1 MiB waiting in its socket\n",
                    static_cast<unsigned long long>(browser->framesDropped()));
    }
    phones.clear();
    printResults(results);
    printGoals(results);
    return 0;
}

}  // namespace
}  // namespace lumivar::bench

int main(int argc, char** argv) {
    return lumivar::bench::runBenchmark(argc, argv, lumivar::bench::kUsage,
                                        "lumivar-bench-web-phone", lumivar::bench::run);
}
