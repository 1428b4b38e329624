// The camera service against its floor and its peer: the time from the phone's send of a frame to
// a PipeWire consumer's buffer holding its picture, and the CPU the publishing process spends per
// frame, with 1, 2 and 4 consumers, at 1080p30 and 4K30, for
//   - the plug-in path (the plug-in in this process, the sample taken from its queue): the floor
//     of what any camera built on the plug-in can do;
//   - the service (lumivar-camera --serve, the plug-in inside it, PipeWire consumers of this
//     process asking for I420 at the phone's size);
//   - the peer a user could assemble: gst-launch-1.0 fdsrc ! h264parse ! avdec_h264 ! videoconvert
//     ! pipewiresink as a camera node, fed the same access units at the same rate through a pipe.
// and, beside them, the rest of the floor: libavcodec decoding the clip as it comes (the fewest
// frame threads that keep up), and a bare PipeWire node of this process handing ready pictures
// to the same consumers (PipeWire's hand-over and one copy). What the service adds is its latency
// less the plug-in path, the decode and the PipeWire floor.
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
#include "bench/serve_clip.h"
#include "bench/serve_consumers.h"
#include "bench/serve_decode_floor.h"
#include "bench/serve_phone.h"
#include "bench/serve_pipewire_floor.h"
#include "bench/serve_plugin_consumer.h"
#include "bench/serve_services.h"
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

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
};

// Nearest rank.
Percentiles percentiles(std::vector<int64_t> nanos) {
    if (nanos.empty()) {
        return {};
    }
    std::sort(nanos.begin(), nanos.end());
    const auto rank = [&](double fraction) {
        const auto index = static_cast<size_t>(fraction * static_cast<double>(nanos.size()));
        return static_cast<double>(nanos[std::min(index, nanos.size() - 1)]) / 1e6;
    };
    return {rank(0.50), rank(0.99), static_cast<double>(nanos.back()) / 1e6};
}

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
};

// Measures the records for the measured time: latency from their frames, CPU from the
// publishing process when there is one.
Row measure(const std::string& size, const std::string& path, ServePhone& phone,
            const std::vector<std::shared_ptr<ConsumerRecord>>& records,
            std::optional<pid_t> publisher) {
    const auto cpuBefore = publisher ? testing::sampleProcess(*publisher) : std::nullopt;
    const uint64_t sentBefore = phone.framesSent();
    const auto begin = std::chrono::steady_clock::now();
    for (const auto& record : records) {
        record->setMeasuring(true);
    }
    std::this_thread::sleep_for(measuredTime());
    for (const auto& record : records) {
        record->setMeasuring(false);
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
    for (const auto& record : records) {
        const ConsumerRecord::Summary summary = record->summary();
        latencies.insert(latencies.end(), summary.latencies.begin(), summary.latencies.end());
        row.fewestReceived = std::min<uint64_t>(row.fewestReceived, summary.latencies.size());
        row.unnumbered += summary.unnumbered;
    }
    row.latency = percentiles(std::move(latencies));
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
                      std::vector<Row>& rows) {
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
        rows.push_back(measure(size.name, path, phone, records, publisher));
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
    std::string error;
    const fs::path bundle = pluginFolder() / "LumivarPlugin.plugin";
    auto plugin =
        PluginConsumer::start(fs::exists(bundle) ? bundle : pluginFolder(), clip, record, error);
    if (!plugin) {
        std::printf("  plug-in path not measured: %s\n", error.c_str());
        return;
    }
    if (!phone.awaitTransmitting(10s)) {
        std::printf("  plug-in path not measured: the plug-in did not ask for video\n");
        return;
    }
    phone.sendTo(SendTo::phoneConnection);
    std::this_thread::sleep_for(kWarmUp);
    rows.push_back(measure(size.name, "plug-in", phone, {record}, std::nullopt));
    phone.sendTo(SendTo::nobody);
}

// A bare node of this process that hands each frame's ready picture to PipeWire: what PipeWire
// and one copy cost, beside the service.
void runPipeWireFloor(const Size& size, ServePhone& phone, PipeWireConsumers& consumers,
                      std::vector<Row>& rows) {
    const std::string name = std::string("lumivar-bench-floor-") + size.name;
    std::string error;
    auto node = PipeWireFloorNode::start(name, size.width, size.height, error);
    if (!node) {
        std::printf("  PipeWire floor not measured: %s\n", error.c_str());
        return;
    }
    if (!consumers.awaitCamera(name, 10s)) {
        std::printf("  PipeWire floor not measured: its node did not appear\n");
        return;
    }
    PipeWireFloorNode* floor = node.get();
    phone.sendTo(SendTo::callback, -1, [floor](int number) { return floor->push(number); });
    measureConsumers(size, "PipeWire", name, phone, consumers, std::nullopt, kOneConsumer, rows);
    phone.sendTo(SendTo::nobody);
}

// The frame threads the service's decoder ended with: it opens with one and says each change
// as "... N frame threads from the next IDR picture".
int decoderThreadsIn(const std::string& log) {
    int threads = 1;
    const std::string marker = " frame threads from the next IDR picture";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        size_t begin = at;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(log[begin - 1])) != 0) {
            --begin;
        }
        if (begin < at) {
            threads = std::stoi(log.substr(begin, at - begin));
        }
    }
    return threads;
}

// Measures the service; gives the frame threads its decoder used, for the peer to use the same.
int runService(const Size& size, ServePhone& phone, PipeWireConsumers& consumers,
               std::vector<Row>& rows) {
    if (!cameraServes()) {
        std::printf("  service not measured: lumivar-camera has no --serve\n");
        return 1;
    }
    auto service = ChildProcess::spawn(
        {LUMIVAR_CAMERA_BINARY, "--serve", "--quiet", "--plugins", pluginFolder().string()},
        {"LUMIVAR_PEERS=127.0.0.1:" + std::to_string(phone.port()),
         "USBMUXD_SOCKET_ADDRESS=UNIX:/nonexistent/lumivar-bench-usbmuxd"});
    if (!service) {
        std::printf("  service not measured: lumivar-camera does not start\n");
        return 1;
    }
    const auto node = consumers.awaitCamera("", 15s);
    if (!node) {
        std::printf("  service not measured: no camera node appeared\n");
        return 1;
    }
    phone.sendTo(SendTo::phoneConnection);
    measureConsumers(size, "service", *node, phone, consumers, service->pid(), kConsumerCounts,
                     rows);
    phone.sendTo(SendTo::nobody);
    service->signal(SIGINT);
    if (!service->wait(10s)) {
        service->terminate();
    }
    return decoderThreadsIn(service->readAll(5s));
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
    phone.sendTo(SendTo::pipe, fd);
    if (consumers.awaitCamera(node, 15s)) {
        std::printf("  %-9s avdec_h264 with %d thread(s), as the service\n", peerKind.path,
                    threads);
        const size_t before = rows.size();
        measureConsumers(size, peerKind.path, node, phone, consumers, peer->pid(),
                         peerKind.consumerCounts, rows);
        if (rows.size() == before) {
            printPeerLog(log);
        }
    } else {
        std::printf("  GStreamer peer not measured: its node did not appear\n");
        printPeerLog(log);
    }
    phone.sendTo(SendTo::nobody);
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

// The parts of the floor measured apart from the paths: decoding and one copy of a picture.
struct Floor {
    DecodeFloor decode;
    double copyMs = 0;  // memcpy of one I420 picture of the size, median of 20
};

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

void printFloors(const std::vector<Floor>& floors) {
    std::printf("\n%-8s | %14s %14s %14s | %10s\n", "size", "decode threads", "decode p50 ms",
                "decode p99 ms", "copy ms");
    for (const Floor& floor : floors) {
        std::printf("%-8s | %14d %14.2f %14.2f | %10.2f\n", floor.decode.size.c_str(),
                    floor.decode.threads, floor.decode.decodeP50Ms, floor.decode.decodeP99Ms,
                    floor.copyMs);
    }
    std::printf(
        "(decode: libavcodec in this process fed the clip at 30 fps with the fewest frame threads\n"
        " that keep up, from the access unit to its picture; copy: one I420 picture's memcpy)\n");
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

void printGoal(const char* size, const std::string& goal, const std::string& figure) {
    std::printf("%-8s | %-46s | %s\n", size, goal.c_str(), figure.c_str());
}

std::string format(const char* pattern, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, a / std::max(b, 1e-9));
    return text;
}

// Against the peer, where it served frames.
void printPeerGoals(const Size& size, const std::vector<Row>& rows) {
    for (const Peer& peerKind : kPeers) {
        for (const int count : kConsumerCounts) {
            const std::string consumers = std::to_string(count) + " consumer(s), " + peerKind.path;
            const Row* ours = find(rows, size.name, "service", count);
            const Row* peer = find(rows, size.name, peerKind.path, count);
            if (ours == nullptr || peer == nullptr || !ours->cpuMs || !peer->cpuMs ||
                peer->fewestReceived == 0) {
                printGoal(size.name, consumers + ": service against peer", "not measured");
                continue;
            }
            printGoal(size.name, consumers + ": CPU/frame <= 1.0 x",
                      format("%.2f / %.2f ms (%.2f x): ", *ours->cpuMs, *peer->cpuMs) +
                          verdict(*ours->cpuMs <= *peer->cpuMs));
            printGoal(size.name, consumers + ": p99 <= 1.0 x",
                      format("%.2f / %.2f ms (%.2f x): ", ours->latency.p99, peer->latency.p99) +
                          verdict(ours->latency.p99 <= peer->latency.p99));
        }
    }
}

void printGoals(const std::vector<Size>& sizes, const std::vector<Row>& rows,
                const std::vector<Floor>& floors) {
    std::printf("\n%-8s | %-46s | %s\n", "size", "goal", "figure");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Size& size = sizes[i];
        const Floor& floor = floors[i];
        printPeerGoals(size, rows);
        const Row* one = find(rows, size.name, "service", 1);
        const Row* four = find(rows, size.name, "service", 4);
        const Row* plugin = find(rows, size.name, "plug-in", 1);
        const Row* pipewire = find(rows, size.name, "PipeWire", 1);
        if (floor.decode.threads == 0) {
            printGoal(size.name, "service beyond its floor, p50 < 1 ms",
                      "no decode floor: no thread count kept up with the rate");
        } else if (one != nullptr && plugin != nullptr && pipewire != nullptr) {
            const double beyond = one->latency.p50 - plugin->latency.p50 -
                                  floor.decode.decodeP50Ms - pipewire->latency.p50;
            std::printf("%-8s | %-46s | %.2f - %.2f - %.2f - %.2f = %.2f ms: %s\n", size.name,
                        "service beyond its floor, p50 < 1 ms", one->latency.p50,
                        plugin->latency.p50, floor.decode.decodeP50Ms, pipewire->latency.p50,
                        beyond, verdict(beyond < 1.0));
        }
        if (one != nullptr && four != nullptr && one->cpuMs && four->cpuMs) {
            const double perConsumer = (*four->cpuMs - *one->cpuMs) / 3;
            std::printf("%-8s | %-46s | %+.2f ms a consumer, a copy %.2f ms: %s\n", size.name,
                        "CPU/frame grows by at most a copy a consumer", perConsumer, floor.copyMs,
                        verdict(perConsumer <= floor.copyMs));
        }
    }
    std::printf(
        "(floor: plug-in path p50 + decode p50 + PipeWire floor p50, each measured on its own)\n");
}

constexpr const char* kUsage =
    "Usage: lumivar-bench-serve [--rows SIZE]\n"
    "The camera service against the plug-in path, a PipeWire floor and GStreamer pipelines\n"
    "publishing the same H.264 as a camera: latency to PipeWire consumers and CPU per frame,\n"
    "with 1, 2 and 4 consumers, on its own D-Bus bus, PipeWire and WirePlumber.\n"
    "  --rows SIZE   only the sizes whose name contains SIZE: 1080p30 or 4K30\n"
    "                (one row: lumivar-bench-serve --rows 4K30)\n"
    "  LUMIVAR_SERVE_BENCH_SECONDS  measured seconds per row (default 5)\n";

int run(const BenchArguments& arguments) {
    std::signal(SIGPIPE, SIG_IGN);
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
    std::string error;
    auto services = ServeServices::start(error);
    if (!services) {
        std::fprintf(stderr, "lumivar-bench-serve: %s\n", error.c_str());
        return 1;
    }
    auto consumers = PipeWireConsumers::connect(error);
    if (!consumers) {
        std::fprintf(stderr, "lumivar-bench-serve: %s\n", error.c_str());
        return 1;
    }
    if (!consumers->awaitClient("WirePlumber", 20s)) {
        std::fprintf(stderr, "lumivar-bench-serve: wireplumber did not connect to PipeWire\n");
        return 1;
    }
    std::vector<ServeClip> clips;
    std::vector<Floor> floors;
    for (const Size& size : sizes) {
        std::printf("%s: encoding the clip...\n", size.name);
        std::fflush(stdout);
        clips.push_back(makeServeClip(size.width, size.height, size.bitsPerSecond));
        floors.push_back({measureDecodeFloor(size.name, clips.back(), lumivar::usableCores()),
                          copyMs(size.width, size.height)});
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
    printFloors(floors);
    printGoals(sizes, rows, floors);
    return 0;
}

}  // namespace
}  // namespace lumivar::bench

int main(int argc, char** argv) {
    const auto arguments = lumivar::bench::readBenchArguments(argc, argv, lumivar::bench::kUsage);
    if (arguments.exitNow) {
        return *arguments.exitNow;
    }
    try {
        return lumivar::bench::run(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumivar-bench-serve: %s\n", error.what());
        return 1;
    }
}
