// The camera service against its floor and its peer: the time from the phone's send of a frame to
// a PipeWire consumer's buffer holding its picture, and the CPU the publishing process spends per
// frame, with 1, 2 and 4 consumers, at 1080p30 and 4K30, for
//   - the service (lumivar-camera --serve, the plug-in inside it, PipeWire consumers of this
//     process asking for I420 at the phone's size);
//   - the peer a user could assemble: gst-launch-1.0 fdsrc ! h264parse ! avdec_h264 ! videoconvert
//     ! pipewiresink as a camera node, fed the same access units at the same rate through a pipe;
// each beside its floor, in the same run and frame by frame: libavcodec in this process decoding
// every access unit the phone sends, as it sends it, with the service's decoder settings, and
// writing the picture once into memory. What the service adds is its latency less the floor's,
// frame by frame. Two parts of that difference are measured on their own for scale: the plug-in
// path (the plug-in in this process, the sample taken from its queue) and a bare PipeWire node
// of this process handing ready pictures to the same consumers (PipeWire's hand-over and one
// copy).
// Everything runs on a private D-Bus bus, PipeWire and WirePlumber, started and stopped here.
//
// How a consumer knows when its frame was sent: every picture of the clip carries its number in
// the clip as a row of blocks, and every access unit ends in bytes no other has; the phone writes
// each frame's send time into a table by that number just before the first byte goes out, and the
// consumer looks it up when the buffer comes. The clip loops every two seconds, so a number names
// one send. Nothing is added to the stream: the service and the peer carry exactly a phone's H.264.
//
// Environment: LUMIVAR_SERVE_BENCH_SECONDS (measured seconds per row, default 5).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "bench/percentiles.h"
#include "bench/serve_clip.h"
#include "bench/serve_consumers.h"
#include "bench/serve_decode_floor.h"
#include "bench/serve_phone.h"
#include "bench/serve_pipewire_floor.h"
#include "bench/serve_plugin_consumer.h"
#include "bench/serve_services.h"
#include "platform/system/broken_pipe.h"
#include "platform/system/usable_cores.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_sample.h"

namespace lumivar::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

struct Size {
    const char* name;
    int width;
    int height;
    int bitsPerSecond;  // about what a phone sends at this size
};

constexpr Size kSizes[] = {
    {"1080p30", 1920, 1080, 10'000'000},
    {"4K30", 3840, 2160, 30'000'000},
};
constexpr int kConsumerCounts[] = {1, 2, 4};
constexpr int kOneConsumer[] = {1};
constexpr auto kWarmUp = 2s;
constexpr const char* kPeerNodeName = "lumivar-bench-gstreamer-peer";

std::chrono::milliseconds measuredTime() {
    const char* value = std::getenv("LUMIVAR_SERVE_BENCH_SECONDS");
    const long seconds = value == nullptr || *value == '\0' ? 5 : std::strtol(value, nullptr, 10);
    return std::chrono::milliseconds(std::max(1L, seconds) * 1000);
}

// A path's frames against the floor's decode of the same frames, in the same run.
struct AgainstFloor {
    size_t frames = 0;       // consumers' frames the floor decoded too (each consumer's apart)
    size_t floorMissed = 0;  // consumers' frames the floor has no picture of
    Percentiles floor;       // the floor's latency of those frames
    Percentiles difference;  // the path's latency less the floor's, frame by frame
    double cpuMs = 0;        // the floor's, per access unit it decoded
    int threads = 1;         // the floor's decoder threads (the service's)
};

struct Row {
    std::string size;
    std::string path;
    int consumers = 0;
    uint64_t sent = 0;
    uint64_t fewestReceived = 0;  // the consumer that got the fewest new frames
    uint64_t unnumbered = 0;
    Percentiles latency;            // every consumer's frames together
    std::optional<double> cpuMs;    // of the publishing process, per frame sent
    std::optional<double> cpuCore;  // share of one core
    std::optional<AgainstFloor> floor;
};

// Each consumer's frames against the floor's picture of the same send.
AgainstFloor againstFloor(const std::vector<ConsumerRecord::Summary>& consumers,
                          const DecodeFloor::Summary& floor) {
    AgainstFloor against;
    std::vector<int64_t> floorLatencies;
    std::vector<int64_t> differences;
    for (const auto& consumer : consumers) {
        for (size_t i = 0; i < consumer.latencies.size(); ++i) {
            const auto found = floor.latencyBySequence.find(consumer.sequences[i]);
            if (found == floor.latencyBySequence.end()) {
                ++against.floorMissed;
                continue;
            }
            floorLatencies.push_back(found->second);
            differences.push_back(consumer.latencies[i] - found->second);
        }
    }
    against.frames = differences.size();
    against.floor = percentiles(std::move(floorLatencies));
    against.difference = percentiles(std::move(differences));
    if (floor.offered > 0) {
        against.cpuMs =
            static_cast<double>(floor.cpuNanos) / 1e6 / static_cast<double>(floor.offered);
    }
    against.threads = floor.threads;
    return against;
}

// Measures the records for the measured time: latency from their frames, CPU from the
// publishing process when there is one, and the floor's decode of the same frames when it runs.
Row measure(const std::string& size, const std::string& path, ServePhone& phone,
            const std::vector<std::shared_ptr<ConsumerRecord>>& records,
            std::optional<pid_t> publisher, DecodeFloor* floor) {
    const auto cpuBefore = publisher ? testing::sampleProcess(*publisher) : std::nullopt;
    const uint64_t sentBefore = phone.framesSent();
    const auto begin = std::chrono::steady_clock::now();
    if (floor != nullptr) {
        floor->setMeasuring(true);
    }
    for (const auto& record : records) {
        record->setMeasuring(true);
    }
    std::this_thread::sleep_for(measuredTime());
    for (const auto& record : records) {
        record->setMeasuring(false);
    }
    if (floor != nullptr) {
        floor->setMeasuring(false);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto cpuAfter = publisher ? testing::sampleProcess(*publisher) : std::nullopt;
    Row row;
    row.size = size;
    row.path = path;
    row.consumers = static_cast<int>(records.size());
    row.sent = phone.framesSent() - sentBefore;
    row.fewestReceived = UINT64_MAX;
    std::vector<int64_t> latencies;
    std::vector<ConsumerRecord::Summary> summaries;
    for (const auto& record : records) {
        summaries.push_back(record->summary());
        const ConsumerRecord::Summary& summary = summaries.back();
        latencies.insert(latencies.end(), summary.latencies.begin(), summary.latencies.end());
        row.fewestReceived = std::min<uint64_t>(row.fewestReceived, summary.latencies.size());
        row.unnumbered += summary.unnumbered;
    }
    row.latency = percentiles(std::move(latencies));
    if (floor != nullptr && !floor->summary().failed) {
        row.floor = againstFloor(summaries, floor->summary());
    }
    if (cpuBefore && cpuAfter && row.sent > 0) {
        const double cpu = cpuAfter->cpuSeconds - cpuBefore->cpuSeconds;
        row.cpuMs = cpu * 1e3 / static_cast<double>(row.sent);
        row.cpuCore = cpu / seconds;
    }
    return row;
}

// Adds consumers of node up to each count in turn and measures each.
void measureConsumers(const Size& size, const std::string& path, const std::string& node,
                      ServePhone& phone, PipeWireConsumers& consumers,
                      std::optional<pid_t> publisher, std::span<const int> counts,
                      std::vector<Row>& rows, DecodeFloor* floor = nullptr) {
    std::vector<std::shared_ptr<ConsumerRecord>> records;
    for (const int count : counts) {
        while (static_cast<int>(records.size()) < count) {
            records.push_back(std::make_shared<ConsumerRecord>(phone.sends()));
            consumers.add(node, size.width, size.height, records.back());
        }
        std::this_thread::sleep_for(kWarmUp);
        // A path that delivered nothing in the warm-up (a publisher that failed or spins) ends
        // its rows here rather than measuring silence.
        const bool silent = std::any_of(records.begin(), records.end(), [](const auto& record) {
            return record->buffersTaken() == 0;
        });
        const bool gone = publisher && ::kill(*publisher, 0) != 0;
        if (silent || gone) {
            std::printf("  %-9s %d consumer(s): %s; its rows end here\n", path.c_str(), count,
                        gone ? "the publisher ended" : "a consumer received nothing");
            break;
        }
        rows.push_back(measure(size.name, path, phone, records, publisher, floor));
        std::printf("  %-9s %d consumer(s): %llu frames sent\n", path.c_str(), count,
                    static_cast<unsigned long long>(rows.back().sent));
        std::fflush(stdout);
    }
    consumers.removeAll();
}

fs::path pluginFolder() {
    const char* value = std::getenv("LUMIVAR_PLUGIN_PATH");
    return value == nullptr || *value == '\0' ? fs::path(LUMIVAR_BUILD_DIR) / "plugin"
                                              : fs::path(value);
}

bool cameraServes() {
    auto help = ChildProcess::spawn({LUMIVAR_CAMERA_BINARY, "--help"}, {});
    return help && help->readAll(10s).find("--serve") != std::string::npos;
}

void runPluginPath(const Size& size, const ServeClip& clip, ServePhone& phone,
                   std::vector<Row>& rows) {
    auto record = std::make_shared<ConsumerRecord>(phone.sends());
    const fs::path bundle = pluginFolder() / "LumivarPlugin.plugin";
    auto plugin = PluginConsumer::start(fs::exists(bundle) ? bundle : pluginFolder(), clip, record);
    if (!plugin) {
        std::printf("  plug-in path not measured: %s\n", plugin.error().c_str());
        return;
    }
    if (!phone.awaitTransmitting(10s)) {
        std::printf("  plug-in path not measured: the plug-in did not ask for video\n");
        return;
    }
    phone.sendTo(SendTo::phoneConnection);
    std::this_thread::sleep_for(kWarmUp);
    rows.push_back(measure(size.name, "plug-in", phone, {record}, std::nullopt, nullptr));
    phone.sendTo(SendTo::nobody);
}

// A bare node of this process that hands each frame's ready picture to PipeWire: what PipeWire
// and one copy cost, beside the service.
void runPipeWireFloor(const Size& size, ServePhone& phone, PipeWireConsumers& consumers,
                      std::vector<Row>& rows) {
    const std::string name = std::string("lumivar-bench-floor-") + size.name;
    auto node = PipeWireFloorNode::start(name, size.width, size.height);
    if (!node) {
        std::printf("  PipeWire floor not measured: %s\n", node.error().c_str());
        return;
    }
    if (!consumers.awaitCamera(name, 10s)) {
        std::printf("  PipeWire floor not measured: its node did not appear\n");
        return;
    }
    PipeWireFloorNode* floor = node->get();
    phone.sendTo(SendTo::callback, -1, [floor](int number) { return floor->push(number); });
    measureConsumers(size, "PipeWire", name, phone, consumers, std::nullopt, kOneConsumer, rows);
    phone.sendTo(SendTo::nobody);
}

// The frame threads a line of the service's log gives its decoder: it opens with one ("H.264
// decoder for W x H at R fps: 1 frame thread, up to N ...") and says each change as "... N frame
// threads from the next IDR picture", or "... 1 thread from the next IDR picture" going back.
std::optional<int> decoderThreadsIn(const std::string& line) {
    if (line.find("H.264 decoder for") == std::string::npos) {
        return std::nullopt;
    }
    if (line.find(": 1 frame thread, up to") != std::string::npos ||
        line.find("; 1 thread from the next IDR picture") != std::string::npos) {
        return 1;
    }
    const std::string marker = " frame threads from the next IDR picture";
    const size_t at = line.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])) != 0) {
        --begin;
    }
    if (begin == at) {
        return std::nullopt;
    }
    return std::stoi(line.substr(begin, at - begin));
}

// Reads the service's output while it runs and gives the floor its decoder's threads as the
// service says them, so that the floor decodes as the service does from the same IDR picture.
class ServiceLog {
  public:
    ServiceLog(ChildProcess& service, DecodeFloor& floor)
        : thread_([this, &service, &floor] { read(service, floor); }) {}
    ~ServiceLog() {
        stopping_ = true;
        thread_.join();
    }
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    [[nodiscard]] int threads() const { return threads_; }

  private:
    void read(ChildProcess& service, DecodeFloor& floor) {
        while (!stopping_) {
            const auto line = service.readLine(200ms);
            if (!line) {
                std::this_thread::sleep_for(20ms);  // at the end of output it returns at once
                continue;
            }
            if (const auto threads = decoderThreadsIn(*line)) {
                threads_ = *threads;
                floor.useThreads(*threads);
            }
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<int> threads_{1};
    std::thread thread_;
};

// Sends every access unit the phone sends to the floor as well, while it lives.
class FloorFeed {
  public:
    FloorFeed(ServePhone& phone, DecodeFloor& floor) : phone_(phone), floor_(floor) {
        phone_.observeSends(
            [&floor](std::span<const uint8_t> unit, uint64_t sequence, int64_t sentNanos) {
                floor.offer(unit, sequence, sentNanos);
            });
    }
    ~FloorFeed() {
        phone_.observeSends({});
        floor_.drain();
    }
    FloorFeed(const FloorFeed&) = delete;
    FloorFeed& operator=(const FloorFeed&) = delete;

  private:
    ServePhone& phone_;
    DecodeFloor& floor_;
};

// Measures the service beside its floor; gives the frame threads its decoder used last, for the
// peer to use the same.
int runService(const Size& size, ServePhone& phone, PipeWireConsumers& consumers,
               std::vector<Row>& rows) {
    if (!cameraServes()) {
        std::printf("  service not measured: lumivar-camera has no --serve\n");
        return 1;
    }
    // Its log on its output, where the benchmark reads the decoder's threads.
    std::optional<ChildProcess> service;
    service.emplace(
        LUMIVAR_CAMERA_BINARY,
        std::vector<std::string>{"--serve", "--quiet", "--plugins", pluginFolder().string()},
        std::vector<std::string>{"LUMIVAR_PEERS=127.0.0.1:" + std::to_string(phone.port()),
                                 "USBMUXD_SOCKET_ADDRESS=UNIX:/nonexistent/lumivar-bench-usbmuxd",
                                 "LUMIVAR_SYSTEM_LOG_SOCKET=/nonexistent/lumivar-bench-log"},
        true);
    if (!service->started()) {
        std::printf("  service not measured: lumivar-camera does not start\n");
        return 1;
    }
    DecodeFloor floor;
    int threads = 1;
    {
        const ServiceLog log(*service, floor);
        const auto node = consumers.awaitCamera("", 15s);
        if (!node) {
            std::printf("  service not measured: no camera node appeared\n");
            return 1;
        }
        {
            const FloorFeed feed(phone, floor);
            phone.sendTo(SendTo::phoneConnection);
            measureConsumers(size, "service", *node, phone, consumers, service->pid(),
                             kConsumerCounts, rows, &floor);
            phone.sendTo(SendTo::nobody);
        }
        service->signal(SIGINT);
        if (!service->wait(10s)) {
            service->terminate();
        }
        threads = log.threads();
    }
    return threads;
}

// The peer: what a skilled user would set up to publish the phone's H.264 as a camera with
// GStreamer, fed as the service is, one access unit at a time. fdsrc reads each access unit whole
// (a block larger than any), the caps say so, and h264parse hands it on at once instead of
// waiting for the next one to start; avdec_h264 gets the service's own frame threads (one,
// with no picture held back, where one keeps up). Its output goes through tail, so a peer that
// fails loudly cannot fill the disk; the last lines are shown when it fails.
struct Peer {
    const char* path;
    std::span<const int> consumerCounts;
};
constexpr Peer kPeers[] = {
    {"GStreamer", kConsumerCounts},
};

// With the camera's properties; sync=false because a live source's buffers are to be shown when
// they come, not against a clock that started elsewhere. Each peer's node has a name of its own,
// so that a consumer never meets the node of the one before. $0 is the FIFO, $1 the log.
std::string peerCommand(const Size& size, int threads, const std::string& node) {
    const std::string decoder =
        "avdec_h264 max-threads=" + std::to_string(threads) +
        (threads > 1 ? std::string(" thread-type=frame") : std::string(" thread-type=slice"));
    return "exec 2> >(tail -c 65536 > \"$1\"); exec gst-launch-1.0 -q fdsrc blocksize=4194304 "
           "! video/x-h264,stream-format=byte-stream,alignment=au,width=" +
           std::to_string(size.width) + ",height=" + std::to_string(size.height) +
           ",framerate=30/1 ! h264parse ! " + decoder +
           " ! videoconvert ! pipewiresink mode=provide sync=false client-name=" + node +
           " stream-properties=\"props,media.class=Video/Source,media.role=Camera,"
           "media.category=Capture,node.name=" +
           node + ",node.description=GStreamer-peer\" < \"$0\"";
}

// The FIFO's write end once the shell has opened its read end; -1 after timeout. Opening without
// waiting fails until a reader is there, so a shell that never gets that far cannot hang the run.
int openWriteEnd(const fs::path& fifo, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Blocking writes from here on, as a pipe's writer has them.
            (void)::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// The last lines a failed peer wrote.
void printPeerLog(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const size_t from = lines.size() > 10 ? lines.size() - 10 : 0;
    for (size_t i = from; i < lines.size(); ++i) {
        std::printf("    | %s\n", lines[i].c_str());
    }
}

void runPeer(const Peer& peerKind, const Size& size, int threads, const fs::path& folder,
             ServePhone& phone, PipeWireConsumers& consumers, std::vector<Row>& rows) {
    const std::string node = std::string(kPeerNodeName) + "-" + size.name;
    const fs::path log = folder / (node + ".log");
    const fs::path fifo = folder / node;
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::printf("  GStreamer peer not measured: cannot make %s\n", fifo.c_str());
        return;
    }
    auto peer = ChildProcess::spawn(
        {"bash", "-c", peerCommand(size, threads, node), fifo.string(), log.string()}, {});
    if (!peer) {
        std::printf("  GStreamer peer not measured: gst-launch-1.0 does not start\n");
        return;
    }
    const int fd = openWriteEnd(fifo, 10s);
    if (fd < 0) {
        std::printf("  GStreamer peer not measured: cannot open %s\n", fifo.c_str());
        return;
    }
    // A whole 4K access unit fits, so a write is not cut into pieces by a full pipe.
    (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    DecodeFloor floor;
    floor.useThreads(threads);
    {
        const FloorFeed feed(phone, floor);
        phone.sendTo(SendTo::pipe, fd);
        if (consumers.awaitCamera(node, 15s)) {
            std::printf("  %-9s avdec_h264 with %d thread(s), as the service\n", peerKind.path,
                        threads);
            const size_t before = rows.size();
            measureConsumers(size, peerKind.path, node, phone, consumers, peer->pid(),
                             peerKind.consumerCounts, rows, &floor);
            if (rows.size() == before) {
                printPeerLog(log);
            }
        } else {
            std::printf("  GStreamer peer not measured: its node did not appear\n");
            printPeerLog(log);
        }
        phone.sendTo(SendTo::nobody);
    }
    ::close(fd);
    peer->terminate();
}

const Row* find(const std::vector<Row>& rows, const std::string& size, const std::string& path,
                int consumers) {
    for (const Row& row : rows) {
        if (row.size == size && row.path == path && row.consumers == consumers) {
            return &row;
        }
    }
    return nullptr;
}

void printRows(const std::vector<Row>& rows) {
    std::printf("\n%-8s %-10s %4s | %6s %8s %6s | %8s %8s %8s | %9s %7s\n", "size", "path", "cons",
                "sent", "fewest", "black", "p50 ms", "p99 ms", "max ms", "CPU ms/fr", "% core");
    for (const Row& r : rows) {
        std::printf("%-8s %-10s %4d | %6llu %8llu %6llu | %8.2f %8.2f %8.2f | ", r.size.c_str(),
                    r.path.c_str(), r.consumers, static_cast<unsigned long long>(r.sent),
                    static_cast<unsigned long long>(r.fewestReceived),
                    static_cast<unsigned long long>(r.unnumbered), r.latency.p50, r.latency.p99,
                    r.latency.max);
        if (r.cpuMs) {
            std::printf("%9.2f %7.1f\n", *r.cpuMs, 100.0 * *r.cpuCore);
        } else {
            std::printf("%9s %7s\n", "-", "-");
        }
    }
    std::printf(
        "(latency: phone's send to the consumer's buffer, every consumer's frames together;\n"
        " fewest: new frames the slowest consumer got; black: buffers without a frame number;\n"
        " CPU: of the publishing process (lumivar-camera or gst-launch-1.0) per frame sent)\n");
}

// Against the floor decoding the same frames in the same run.
void printFloorRows(const std::vector<Row>& rows) {
    std::printf("\n%-8s %-10s %4s | %7s %7s | %8s %8s | %8s %8s %8s | %9s %7s\n", "size", "path",
                "cons", "frames", "unpaired", "floor50", "floor99", "diff p50", "diff p99",
                "diff max", "floor CPU", "threads");
    for (const Row& r : rows) {
        if (!r.floor) {
            continue;
        }
        const AgainstFloor& f = *r.floor;
        std::printf("%-8s %-10s %4d | %7zu %7zu | %8.2f %8.2f | %8.2f %8.2f %8.2f | %9.2f %7d\n",
                    r.size.c_str(), r.path.c_str(), r.consumers, f.frames, f.floorMissed,
                    f.floor.p50, f.floor.p99, f.difference.p50, f.difference.p99, f.difference.max,
                    f.cpuMs, f.threads);
    }
    std::printf(
        "(floor: libavcodec in this process decoding the same access units as they are sent, with\n"
        " the service's decoder threads, and writing each picture once into memory, from the send\n"
        " to that write; frames: each consumer's frames the floor decoded too; diff: the path's\n"
        " latency less the floor's, frame by frame; floor CPU: ms per access unit; "
        "milliseconds)\n");
}

double copyMs(int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    std::vector<uint8_t> from(bytes, 0x5a);
    std::vector<uint8_t> to(bytes);
    std::vector<double> copies;
    for (int i = 0; i < 20; ++i) {
        from[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        const auto begin = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        copies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count());
    }
    std::sort(copies.begin(), copies.end());
    return to[7] == 7 ? copies[copies.size() / 2] : 0.0;
}

const char* verdict(bool met) {
    return met ? "goal met" : "goal MISSED";
}

void printGoal(const char* size, const std::string& goal, const std::string& figure) {
    std::printf("%-8s | %-44s | %s\n", size, goal.c_str(), figure.c_str());
}

std::string format(const char* pattern, double a, double b) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, a / std::max(b, 1e-9));
    return text;
}

// The service against its floor and against the peer, for each number of consumers.
void printServiceGoals(const Size& size, const std::vector<Row>& rows) {
    for (const int count : kConsumerCounts) {
        const std::string consumers = std::to_string(count) + " consumer(s): ";
        const Row* ours = find(rows, size.name, "service", count);
        if (ours == nullptr || !ours->floor || ours->floor->frames == 0) {
            printGoal(size.name, consumers + "service against its floor", "not measured");
        } else {
            const AgainstFloor& f = *ours->floor;
            char text[160];
            std::snprintf(text, sizeof text, "%+.2f ms: %s", f.difference.p50,
                          verdict(f.difference.p50 <= 0.5));
            printGoal(size.name, consumers + "p50 <= floor + 0.5 ms, frame by frame", text);
            std::snprintf(text, sizeof text, "%.2f against %.2f + 2 ms: %s", ours->latency.p99,
                          f.floor.p99, verdict(ours->latency.p99 <= f.floor.p99 + 2.0));
            printGoal(size.name, consumers + "p99 <= the floor's p99 + 2 ms", text);
            if (ours->cpuMs && f.cpuMs > 0) {
                printGoal(size.name, consumers + "CPU/frame <= 1.05 x the floor's",
                          format("%.2f / %.2f ms (%.2f x): ", *ours->cpuMs, f.cpuMs) +
                              verdict(*ours->cpuMs <= 1.05 * f.cpuMs));
            }
        }
        for (const Peer& peerKind : kPeers) {
            const Row* peer = find(rows, size.name, peerKind.path, count);
            const std::string against = consumers + peerKind.path + ", ";
            if (ours == nullptr || peer == nullptr || !ours->cpuMs || !peer->cpuMs ||
                peer->fewestReceived == 0) {
                printGoal(size.name, against + "service against peer", "not measured");
                continue;
            }
            printGoal(size.name, against + "CPU/frame <= 0.95 x",
                      format("%.2f / %.2f ms (%.2f x): ", *ours->cpuMs, *peer->cpuMs) +
                          verdict(*ours->cpuMs <= 0.95 * *peer->cpuMs));
            printGoal(size.name, against + "p99 <= 1.0 x",
                      format("%.2f / %.2f ms (%.2f x): ", ours->latency.p99, peer->latency.p99) +
                          verdict(ours->latency.p99 <= peer->latency.p99));
        }
    }
}

void printGoals(const std::vector<Size>& sizes, const std::vector<Row>& rows,
                const std::vector<double>& copies) {
    std::printf("\n%-8s | %-44s | %s\n", "size", "goal", "figure");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Size& size = sizes[i];
        printServiceGoals(size, rows);
        const Row* one = find(rows, size.name, "service", 1);
        const Row* four = find(rows, size.name, "service", 4);
        if (one != nullptr && four != nullptr && one->cpuMs && four->cpuMs) {
            const double perConsumer = (*four->cpuMs - *one->cpuMs) / 3;
            std::printf("%-8s | %-44s | %+.2f ms a consumer, a copy %.2f ms: %s\n", size.name,
                        "CPU/frame grows by at most a copy a consumer", perConsumer, copies[i],
                        verdict(perConsumer <= copies[i]));
        }
    }
    std::printf(
        "(floor: the same frames decoded in this process as the service decodes them, in the\n"
        " same run; CPU: of the publishing process per frame sent, of the floor per access "
        "unit)\n");
}

constexpr const char* kUsage =
    "Usage: lumivar-bench-serve [--rows SIZE]\n"
    "The camera service against a GStreamer pipeline publishing the same H.264 as a camera,\n"
    "each beside its floor (libavcodec decoding the same frames in the same run, frame by\n"
    "frame): latency to PipeWire consumers and CPU per frame, with 1, 2 and 4 consumers, on\n"
    "its own D-Bus bus, PipeWire and WirePlumber; the plug-in path and a bare PipeWire node\n"
    "for scale.\n"
    "  --rows SIZE   only the sizes whose name contains SIZE: 1080p30 or 4K30\n"
    "                (one row: lumivar-bench-serve --rows 4K30)\n"
    "  LUMIVAR_SERVE_BENCH_SECONDS  measured seconds per row (default 5)\n"
    "  LUMIVAR_PLUGIN_PATH          the plug-in folder the service loads (default: the\n"
    "                               build's)\n";

int run(const BenchArguments& arguments) {
    ignoreBrokenPipeSignal();
    std::vector<Size> sizes;
    for (const Size& size : kSizes) {
        if (arguments.chosen(size.name)) {
            sizes.push_back(size);
        }
    }
    if (sizes.empty()) {
        std::fprintf(stderr, "lumivar-bench-serve: no size is named '%s'\n",
                     arguments.rows.c_str());
        return 2;
    }
    auto started = ServeServices::start();
    if (!started) {
        std::fprintf(stderr, "lumivar-bench-serve: %s\n", started.error().c_str());
        return 1;
    }
    const auto services = std::move(*started);
    auto connected = PipeWireConsumers::connect();
    if (!connected) {
        std::fprintf(stderr, "lumivar-bench-serve: %s\n", connected.error().c_str());
        return 1;
    }
    const auto consumers = std::move(*connected);
    if (!consumers->awaitClient("WirePlumber", 20s)) {
        std::fprintf(stderr, "lumivar-bench-serve: wireplumber did not connect to PipeWire\n");
        return 1;
    }
    std::vector<ServeClip> clips;
    std::vector<double> copies;
    for (const Size& size : sizes) {
        std::printf("%s: encoding the clip...\n", size.name);
        std::fflush(stdout);
        clips.push_back(makeServeClip(size.width, size.height, size.bitsPerSecond));
        copies.push_back(copyMs(size.width, size.height));
    }
    // One phone for the whole run: the plug-in keeps its connection, as it would to a real phone,
    // and hears each size as a change of the phone's resolution.
    auto phone = ServePhone::open(clips.front());
    if (!phone) {
        std::fprintf(stderr, "lumivar-bench-serve: cannot listen on loopback\n");
        return 1;
    }
    ::setenv("LUMIVAR_PEERS", ("127.0.0.1:" + std::to_string(phone->port())).c_str(), 1);
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumivar-bench-usbmuxd", 1);
    std::vector<Row> rows;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Size& size = sizes[i];
        std::printf("%s:\n", size.name);
        phone->setClip(clips[i]);
        runPluginPath(size, clips[i], *phone, rows);
        runPipeWireFloor(size, *phone, *consumers, rows);
        const int threads = runService(size, *phone, *consumers, rows);
        for (const Peer& peer : kPeers) {
            runPeer(peer, size, threads, services->folder(), *phone, *consumers, rows);
        }
    }
    printRows(rows);
    printFloorRows(rows);
    printGoals(sizes, rows, copies);
    return 0;
}

}  // namespace
}  // namespace lumivar::bench

int main(int argc, char** argv) {
    return lumivar::bench::runBenchmark(argc, argv, lumivar::bench::kUsage, "lumivar-bench-serve",
                                        lumivar::bench::run);
}
