// Frame-path latency: from the moment the phone side starts writing a video message to the moment
// the client application takes the sample out of the stream's queue, through the built plug-in
// over loopback TCP; beside it the floor, the same bytes through a bare loopback socket read by a
// thread that does nothing else, each floor frame sent half a period after its plug-in frame so
// that both meet the same load. Both ends of both paths are in this process, on one steady clock.
//
// Environment: LUMIVAR_BENCH_FRAMES (frames per size, default 1000), LUMIVAR_PLUGIN_PATH (a
// bundle, or a folder of bundles; default the bundle of this build), LUMIVAR_BENCH_TIMES (a CSV
// file for every frame's times).
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_arguments.h"
#include "bench/loopback.h"
#include "bench/percentiles.h"
#include "bench/stamped_message.h"
#include "platform/frameworks/core_media.h"
#include "platform/frameworks/sample_buffer.h"
#include "platform/frameworks/simple_queue.h"
#include "platform/system/expected.h"
#include "shared/link/channel/frame_header.h"
#include "shared/link/channel/frame_reader.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/camera/bundle_loader.h"
#include "tools/camera/plugin_host.h"

namespace lumivar::bench {
namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct FrameSize {
    const char* name;
    size_t bytes;
    int framesPerSecond;
    int width;
    int height;
};

// 4 MB key frames are paced at 10 a second: a phone sends one now and then, not a stream of them.
constexpr FrameSize kSizes[] = {
    {"1080p30 100 KB", 100'000, 30, 1920, 1080},
    {"4K60 500 KB", 500'000, 60, 3840, 2160},
    {"key 4 MiB @10/s", 4u << 20, 10, 3840, 2160},
};

constexpr auto kStragglerWait = std::chrono::seconds(3);
// Sent before each run and not counted: the first frames of a size meet cold caches and, in the
// plug-in, a new format description.
constexpr size_t kWarmUpFrames = 10;

// The receive time of every frame of one run, by sequence number; filled by a receiving thread.
class Arrivals {
  public:
    void begin(uint64_t firstSequence, size_t count) {
        std::lock_guard lock(mutex_);
        first_ = firstSequence;
        latency_.assign(count, -1);
        queued_.assign(count, -1);
        arrived_ = 0;
    }

    // queuedNanos, when known, is when the sample was put into the client's queue.
    void record(const Stamp& stamp, int64_t receivedNanos, int64_t queuedNanos = -1) {
        std::lock_guard lock(mutex_);
        if (stamp.sequence < first_ || stamp.sequence - first_ >= latency_.size()) {
            return;
        }
        const size_t index = stamp.sequence - first_;
        int64_t& slot = latency_[index];
        if (slot < 0) {
            slot = receivedNanos - stamp.sentNanos;
            if (queuedNanos >= stamp.sentNanos && queuedNanos <= receivedNanos) {
                queued_[index] = queuedNanos - stamp.sentNanos;
            }
            if (++arrived_ == latency_.size()) {
                allArrived_.notify_all();
            }
        }
    }

    void waitAll(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        allArrived_.wait_for(lock, timeout, [&] { return arrived_ == latency_.size(); });
    }

    // Every frame's latency and time to the queue in sequence order, -1 where unknown.
    std::vector<int64_t> latenciesInOrder() const {
        std::lock_guard lock(mutex_);
        return latency_;
    }
    std::vector<int64_t> queueLatenciesInOrder() const {
        std::lock_guard lock(mutex_);
        return queued_;
    }

    size_t expected() const {
        std::lock_guard lock(mutex_);
        return latency_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable allArrived_;
    uint64_t first_ = 0;
    std::vector<int64_t> latency_;
    std::vector<int64_t> queued_;
    size_t arrived_ = 0;
};

// The values that are known: the frames that arrived, or whose queueing time could be told.
std::vector<int64_t> known(const std::vector<int64_t>& values) {
    std::vector<int64_t> out;
    std::copy_if(values.begin(), values.end(), std::back_inserter(out),
                 [](int64_t value) { return value >= 0; });
    return out;
}

// In microseconds.
Percentiles percentilesInMicroseconds(std::vector<int64_t> nanos) {
    return percentiles(std::move(nanos), 1e3);
}

double cpuSecondsOfProcess() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double cpuSecondsOfClock(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) {
        return 0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpuSecondsOfThread(std::thread& thread) {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) {
        return 0;
    }
    return cpuSecondsOfClock(clock);
}

// What one run cost, per frame of each path. The sending thread and the floor's reader are
// measured on their own; what the rest of the process spent is the plug-in's (its I/O thread)
// and the client's consumer.
struct RunCost {
    double pathCpuMicros = 0;
    double floorCpuMicros = 0;
    double allocations = 0;  // the floor's reader and the sender allocate nothing once warm
    double allocatedBytes = 0;
};

class CostMeter {
  public:
    explicit CostMeter(std::thread& floorReader)
        : floorReader_(floorReader),
          process_(cpuSecondsOfProcess()),
          sender_(cpuSecondsOfClock(CLOCK_THREAD_CPUTIME_ID)),
          floor_(cpuSecondsOfThread(floorReader)),
          heap_(allocationsSoFar()) {}

    // Called on the sending thread.
    RunCost perFrame(size_t frames) const {
        const AllocationCount heap = allocationsSoFar();
        const double n = static_cast<double>(std::max<size_t>(frames, 1));
        const double floor = cpuSecondsOfThread(floorReader_) - floor_;
        const double sender = cpuSecondsOfClock(CLOCK_THREAD_CPUTIME_ID) - sender_;
        const double process = cpuSecondsOfProcess() - process_;
        return {(process - sender - floor) * 1e6 / n, floor * 1e6 / n,
                static_cast<double>(heap.calls - heap_.calls) / n,
                static_cast<double>(heap.bytes - heap_.bytes) / n};
    }

  private:
    std::thread& floorReader_;
    double process_;
    double sender_;
    double floor_;
    AllocationCount heap_;
};

// Sends frames messages to each of two sockets at the size's rate: one to the plug-in, and half
// a period later the same bytes to the floor's socket. The two paths meet the same load on the
// machine, which moves from second to second, and never carry a frame at the same time. Each
// message is stamped just before its first byte goes out; the plug-in's frames carry sequence
// numbers from pathFirst, the floor's from floorFirst.
bool sendInterleaved(int pathFd, int floorFd, StampedMessage& message, const FrameSize& size,
                     uint64_t pathFirst, uint64_t floorFirst, size_t frames) {
    const auto header = encodeFrameHeader(rawValue(MessageType::video),
                                          static_cast<uint32_t>(message.bytes.size()));
    const auto period = std::chrono::nanoseconds(1'000'000'000 / size.framesPerSecond);
    std::span<uint8_t, kStampSize> stampBytes(message.bytes.data() + message.stampOffset,
                                              kStampSize);
    const auto sendAt = [&](Clock::time_point when, int fd, uint64_t sequence) {
        std::this_thread::sleep_until(when);
        writeStamp(stampBytes, {sequence, nowNanos()});
        return writeAll(fd, header, message.bytes);
    };
    auto deadline = Clock::now() + period;
    for (size_t i = 0; i < frames; ++i) {
        if (!sendAt(deadline, pathFd, pathFirst + i) ||
            !sendAt(deadline + period / 2, floorFd, floorFirst + i)) {
            return false;
        }
        deadline += period;
    }
    return true;
}

// ---- The floor: a bare socket and a reader that only reads -----------------------------------

class FloorReader {
  public:
    FloorReader(UniqueFd fd, Arrivals& arrivals) : fd_(std::move(fd)), arrivals_(arrivals) {
        thread_ = std::thread([this] { run(); });
    }
    ~FloorReader() {
        fd_.shutdownBoth();
        thread_.join();
    }
    FloorReader(const FloorReader&) = delete;
    FloorReader& operator=(const FloorReader&) = delete;

    void setStampOffset(size_t offset) { stampOffset_ = offset; }
    std::thread& thread() { return thread_; }

  private:
    void run() {
        std::array<uint8_t, kFrameHeaderSize> header{};
        std::vector<uint8_t> body;
        while (readAll(fd_.get(), header)) {
            const FrameHeader decoded = decodeFrameHeader(header);
            if (checkFrameHeader(decoded)) {
                return;
            }
            if (body.size() < decoded.length) {
                body.resize(decoded.length);
            }
            if (!readAll(fd_.get(), std::span(body.data(), decoded.length))) {
                return;
            }
            const int64_t received = nowNanos();
            const size_t offset = stampOffset_;
            if (offset < decoded.length) {
                if (auto stamp =
                        readStamp(std::span(body.data() + offset, decoded.length - offset))) {
                    arrivals_.record(*stamp, received);
                }
            }
        }
    }

    UniqueFd fd_;
    Arrivals& arrivals_;
    std::atomic<size_t> stampOffset_{0};
    std::thread thread_;
};

// ---- The phone side of the frame path ---------------------------------------------------------

// Listens like a phone; once the plug-in connects, says its camera is on and waits to be asked
// for video.
class BenchPhone {
  public:
    explicit BenchPhone(LoopbackListener listener) : listener_(std::move(listener)) {}
    ~BenchPhone() {
        fd_.shutdownBoth();
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    BenchPhone(const BenchPhone&) = delete;
    BenchPhone& operator=(const BenchPhone&) = delete;

    uint16_t port() const { return listener_.port(); }
    int fd() const { return fd_.get(); }

    [[nodiscard]] bool awaitClient(int timeoutMs) {
        fd_ = listener_.accept(timeoutMs);
        if (!fd_.valid()) {
            return false;
        }
        disableNagle(fd_.get());
        Settings settings;
        settings.name = "Bench phone";
        settings.isCameraAvailable = true;
        settings.isCameraEnabled = true;
        const std::string json = encodeJSON(settings);
        const auto header =
            encodeFrameHeader(rawValue(MessageType::settings), static_cast<uint32_t>(json.size()));
        if (!writeAll(fd_.get(), header,
                      std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()))) {
            return false;
        }
        reader_ = std::thread([this] { readMacSide(); });
        return true;
    }

    [[nodiscard]] bool awaitTransmitting(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return transmitting_; });
    }

  private:
    void readMacSide() {
        FrameReader reader;
        std::array<uint8_t, 4096> chunk{};
        for (;;) {
            const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                return;
            }
            const auto failed =
                reader.feed(std::span(chunk.data(), static_cast<size_t>(got)), [&](Frame&& frame) {
                    if (frame.type != rawValue(MessageType::state)) {
                        return;
                    }
                    if (auto state = decodeState(frame.payload)) {
                        std::lock_guard lock(mutex_);
                        transmitting_ = state->isTransmittingVideo;
                        changed_.notify_all();
                    }
                });
            if (failed) {
                return;
            }
        }
    }

    LoopbackListener listener_;
    UniqueFd fd_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool transmitting_ = false;
};

// ---- The client application ------------------------------------------------------------------

// Opens the plug-in's stream as a client application does and takes every sample out of its
// queue on its own thread, woken by the queue-altered callback.
class BenchClient {
  public:
    ~BenchClient() { stop(); }

    [[nodiscard]] Expected<void> start(const std::filesystem::path& bundle, Arrivals& arrivals) {
        arrivals_ = &arrivals;
        BundleLoadResult loaded = loadBundle(bundle);
        if (auto* error = std::get_if<BundleError>(&loaded)) {
            return Unexpected(error->bundlePath.string() + ": " + error->message);
        }
        auto started = PluginHost::start(std::get<LoadedPlugin>(std::move(loaded)));
        if (!started) {
            return Unexpected(std::move(started).error());
        }
        host_ = std::move(started).value();
        for (const PublishedDevice& device : host_->devices()) {
            if (!device.streams.empty()) {
                device_ = device.id;
                stream_ = device.streams.front();
                break;
            }
        }
        if (stream_ == kCMIOObjectUnknown) {
            return Unexpected("the plug-in published no stream");
        }
        const CMIOHardwarePlugInInterface& table = host_->table();
        OSStatus status = table.StreamCopyBufferQueue(host_->ref(), stream_,
                                                      &BenchClient::queueAltered, wakeup_, &queue_);
        if (status != noErr || queue_ == nullptr) {
            return Unexpected("StreamCopyBufferQueue failed: " + std::to_string(status));
        }
        consumer_ = std::thread([this] { consume(); });
        status = table.DeviceStartStream(host_->ref(), device_, stream_);
        if (status != noErr) {
            return Unexpected("DeviceStartStream failed: " + std::to_string(status));
        }
        streaming_ = true;
        return {};
    }

    void stop() {
        if (streaming_) {
            host_->table().DeviceStopStream(host_->ref(), device_, stream_);
            streaming_ = false;
        }
        if (consumer_.joinable()) {
            stopping_ = true;
            wakeup_->signal();
            consumer_.join();
        }
    }

    uint64_t callbacks() const { return wakeup_->callbacks.load(); }

  private:
    // What the queue-altered callback reaches. The plug-in may call it from its own thread at any
    // time, also after the client has stopped (a phone that goes away brings a black picture),
    // so it is never freed.
    struct Wakeup {
        std::mutex mutex;
        std::condition_variable changed;
        bool pending = false;
        std::atomic<uint64_t> callbacks{0};
        // When the plug-in last told of a change: it enqueues and then calls, so for a sample the
        // consumer takes while no later one has come, this is when the sample was queued.
        std::atomic<int64_t> alteredNanos{-1};

        void signal() {
            {
                std::lock_guard lock(mutex);
                pending = true;
            }
            changed.notify_one();
        }
        // A condition variable, as a client would use: libstdc++ 12's timed semaphore wait
        // polls with growing sleeps and added milliseconds to the hand-over at the 99th
        // percentile.
        void wait(std::chrono::milliseconds timeout) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, timeout, [&] { return pending; });
            pending = false;
        }
    };

    static void queueAltered(CMIOStreamID, void*, void* refCon) {
        auto* wakeup = static_cast<Wakeup*>(refCon);
        wakeup->alteredNanos.store(nowNanos(), std::memory_order_relaxed);
        wakeup->callbacks.fetch_add(1, std::memory_order_relaxed);
        wakeup->signal();
    }

    void consume() {
        while (!stopping_) {
            // Without a callback from the plug-in, the queue is still looked at now and then.
            wakeup_->wait(std::chrono::milliseconds(20));
            while (const void* element = CMSimpleQueueDequeue(queue_)) {
                const int64_t taken = nowNanos();
                auto sample = static_cast<CMSampleBufferRef>(const_cast<void*>(element));
                take(sample, taken);
                CFRelease(sample);
            }
        }
    }

    void take(CMSampleBufferRef sample, int64_t taken) {
        CMBlockBufferRef data = CMSampleBufferGetDataBuffer(sample);
        char* bytes = nullptr;
        size_t contiguous = 0;
        if (data == nullptr ||
            CMBlockBufferGetDataPointer(data, 0, &contiguous, nullptr, &bytes) != noErr ||
            contiguous <= kSampleStampOffset) {
            return;  // the black picture, or nothing of ours
        }
        const auto* at = reinterpret_cast<const uint8_t*>(bytes) + kSampleStampOffset;
        if (auto stamp = readStamp(std::span(at, contiguous - kSampleStampOffset))) {
            arrivals_->record(*stamp, taken, wakeup_->alteredNanos.load(std::memory_order_relaxed));
        }
    }

    std::unique_ptr<PluginHost> host_;
    CMIODeviceID device_ = kCMIOObjectUnknown;
    CMIOStreamID stream_ = kCMIOObjectUnknown;
    CMSimpleQueueRef queue_ = nullptr;
    bool streaming_ = false;
    Arrivals* arrivals_ = nullptr;
    std::thread consumer_;
    std::atomic<bool> stopping_{false};
    Wakeup* wakeup_ = new Wakeup;  // never freed, see Wakeup
};

// ---- The run ---------------------------------------------------------------------------------

struct Result {
    const FrameSize* size = nullptr;
    size_t frames = 0;
    size_t pathArrived = 0, floorArrived = 0;
    Percentiles path, queued, floor;
    RunCost cost;
};

size_t framesPerSize() {
    const char* value = std::getenv("LUMIVAR_BENCH_FRAMES");
    if (value == nullptr || *value == '\0') {
        return 1000;
    }
    return static_cast<size_t>(std::max(1L, std::strtol(value, nullptr, 10)));
}

std::filesystem::path bundlePath() {
    const char* value = std::getenv(kPluginPathVariable);
    if (value == nullptr || *value == '\0') {
        return std::filesystem::path(LUMIVAR_BUILT_PLUGIN_DIR) / "LumivarPlugin.plugin";
    }
    const std::vector<std::filesystem::path> bundles = findBundles(value);
    return bundles.empty() ? std::filesystem::path(value) : bundles.front();
}

bool goalHolds(const Result& result) {
    return result.pathArrived == result.frames && result.path.p99 <= 1.2 * result.floor.p99 + 100.0;
}

void printTable(const std::vector<Result>& results) {
    std::printf("\n%-16s %6s | %9s %9s %9s | %9s %9s %9s | %6s %5s\n", "size", "frames", "path p50",
                "p99", "max", "floor p50", "p99", "max", "p99 x", "goal");
    for (const Result& r : results) {
        std::printf("%-16s %6zu | %9.0f %9.0f %9.0f | %9.0f %9.0f %9.0f | %6.2f %5s\n",
                    r.size->name, r.frames, r.path.p50, r.path.p99, r.path.max, r.floor.p50,
                    r.floor.p99, r.floor.max, r.floor.p99 > 0 ? r.path.p99 / r.floor.p99 : 0.0,
                    goalHolds(r) ? "yes" : "NO");
    }
    std::printf(
        "(microseconds; goal: path p99 <= 1.2 x floor p99 + 100 us, every frame arrived)\n");
    std::printf("\n%-16s | %9s %9s | %9s %9s | %9s %9s\n", "size", "queue p50", "p99", "+p50",
                "+p99", "hand p50", "p99");
    for (const Result& r : results) {
        std::printf("%-16s | %9.0f %9.0f | %9.0f %9.0f | %9.0f %9.0f\n", r.size->name, r.queued.p50,
                    r.queued.p99, r.queued.p50 - r.floor.p50, r.queued.p99 - r.floor.p99,
                    r.path.p50 - r.queued.p50, r.path.p99 - r.queued.p99);
    }
    std::printf(
        "(microseconds; queue: from the send to the plug-in's enqueue into the client's queue;\n"
        " +: that minus the floor; hand: what the client's wake-up adds, path minus queue)\n");
    std::printf("\n%-16s | %8s %8s | %10s %10s | %10s | %12s\n", "size", "arrived", "floor",
                "CPU us/fr", "floor", "allocs/fr", "heap B/payl");
    for (const Result& r : results) {
        std::printf("%-16s | %8zu %8zu | %10.1f %10.1f | %10.1f | %12.2f\n", r.size->name,
                    r.pathArrived, r.floorArrived, r.cost.pathCpuMicros, r.cost.floorCpuMicros,
                    r.cost.allocations, r.cost.allocatedBytes / static_cast<double>(r.size->bytes));
    }
    std::printf(
        "(per frame: CPU of the plug-in and the client's consumer, beside the floor's reader; the\n"
        " sender's own CPU is left out of both; heap of the whole process)\n");
}

// With LUMIVAR_BENCH_TIMES set to a file name, every counted frame's times are appended to it as
// CSV (size, index, path, queue, floor; microseconds, -1 where unknown): the i-th frame of the
// plug-in and the i-th of the floor were sent half a period apart, so a slow pair is the
// machine and a slow frame alone is its path.
void appendFrameTimes(const FrameSize& size, const Arrivals& path, const Arrivals& floor) {
    const char* name = std::getenv("LUMIVAR_BENCH_TIMES");
    if (name == nullptr || *name == '\0') {
        return;
    }
    std::FILE* file = std::fopen(name, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", name);
        return;
    }
    const auto micros = [](int64_t nanos) { return nanos < 0 ? -1.0 : nanos / 1000.0; };
    const auto total = path.latenciesInOrder();
    const auto queued = path.queueLatenciesInOrder();
    const auto bare = floor.latenciesInOrder();
    for (size_t i = 0; i < total.size() && i < bare.size(); ++i) {
        std::fprintf(file, "%s,%zu,%.1f,%.1f,%.1f\n", size.name, i, micros(total[i]),
                     micros(queued[i]), micros(bare[i]));
    }
    std::fclose(file);
}

// One size: warm-up frames on both paths, then frames counted ones, interleaved.
std::optional<Result> runSize(const FrameSize& size, size_t frames, BenchPhone& phone, int floorFd,
                              FloorReader& floorReader, Arrivals& pathArrivals,
                              Arrivals& floorArrivals, uint64_t& sequence) {
    const ParameterSets sets = encodeParameterSets(size.width, size.height);
    std::optional<StampedMessage> message = makeStampedMessage(sets, size.bytes);
    if (!message) {
        std::fprintf(stderr, "%s: too small for a message\n", size.name);
        return std::nullopt;
    }
    std::printf("%s: %zu frames through the plug-in and a bare socket, interleaved...\n", size.name,
                frames);
    std::fflush(stdout);
    floorReader.setStampOffset(message->stampOffset);
    const auto send = [&](size_t count) {
        const uint64_t first = sequence;
        sequence += 2 * count;
        if (!sendInterleaved(phone.fd(), floorFd, *message, size, first, first + count, count)) {
            std::fprintf(stderr, "a connection ended\n");
            return false;
        }
        return true;
    };
    if (!send(kWarmUpFrames)) {
        return std::nullopt;
    }
    pathArrivals.begin(sequence, frames);
    floorArrivals.begin(sequence + frames, frames);
    const CostMeter meter(floorReader.thread());
    if (!send(frames)) {
        return std::nullopt;
    }
    pathArrivals.waitAll(kStragglerWait);
    floorArrivals.waitAll(kStragglerWait);
    Result result;
    result.size = &size;
    result.frames = frames;
    result.cost = meter.perFrame(frames);
    const auto path = known(pathArrivals.latenciesInOrder());
    const auto floor = known(floorArrivals.latenciesInOrder());
    result.pathArrived = path.size();
    result.floorArrived = floor.size();
    result.path = percentilesInMicroseconds(path);
    result.queued = percentilesInMicroseconds(known(pathArrivals.queueLatenciesInOrder()));
    result.floor = percentilesInMicroseconds(floor);
    appendFrameTimes(size, pathArrivals, floorArrivals);
    return result;
}

constexpr const char* kUsage =
    "Usage: lumivar-bench-framepath [--rows NAME]\n"
    "Frame-path latency through the built plug-in bundle, frame by frame beside a bare loopback\n"
    "socket sent the same bytes half a period apart.\n"
    "  --rows NAME   only the rows whose name contains NAME: \"1080p30\", \"4K60\" or \"key\"\n"
    "                (one row: lumivar-bench-framepath --rows 4K60)\n"
    "  LUMIVAR_BENCH_FRAMES  frames per row (default 1000)\n"
    "  LUMIVAR_BENCH_TIMES   a file each counted frame's times are appended to, as CSV\n"
    "  LUMIVAR_PLUGIN_PATH   the bundle or folder of bundles to load (default: the build's)\n";

int run(const BenchArguments& arguments) {
    const size_t frames = framesPerSize();
    auto phoneListener = LoopbackListener::open();
    auto floorListener = LoopbackListener::open();
    if (!phoneListener || !floorListener) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    BenchPhone phone(std::move(*phoneListener));
    const std::string peers = "127.0.0.1:" + std::to_string(phone.port());
    ::setenv("LUMIVAR_PEERS", peers.c_str(), 1);
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumivar-bench-usbmuxd", 1);

    Arrivals pathArrivals;
    BenchClient client;
    if (auto started = client.start(bundlePath(), pathArrivals); !started) {
        std::fprintf(stderr, "cannot start the plug-in: %s\n", started.error().c_str());
        return 1;
    }
    if (!phone.awaitClient(10'000) || !phone.awaitTransmitting(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the plug-in did not connect and ask for video\n");
        return 1;
    }

    UniqueFd floorClient = connectLoopback(floorListener->port());
    UniqueFd floorServer = floorListener->accept(5'000);
    if (!floorClient.valid() || !floorServer.valid()) {
        std::fprintf(stderr, "cannot open the bare loopback socket\n");
        return 1;
    }
    disableNagle(floorServer.get());
    Arrivals floorArrivals;
    FloorReader floorReader(std::move(floorClient), floorArrivals);

    std::vector<Result> results;
    uint64_t sequence = 1;
    for (const FrameSize& size : kSizes) {
        if (!arguments.chosen(size.name)) {
            continue;
        }
        auto result = runSize(size, frames, phone, floorServer.get(), floorReader, pathArrivals,
                              floorArrivals, sequence);
        if (!result) {
            return 1;
        }
        results.push_back(*result);
    }
    client.stop();
    printTable(results);
    if (client.callbacks() == 0) {
        std::printf(
            "note: the plug-in never called the queue-altered callback; the client looked "
            "at its queue every 20 ms instead\n");
    }
    const bool lost = std::any_of(results.begin(), results.end(), [](const Result& r) {
        return r.pathArrived != r.frames || r.floorArrived != r.frames;
    });
    if (lost) {
        std::fprintf(stderr, "frames were lost on the way\n");
        return 2;
    }
    return 0;
}

}  // namespace
}  // namespace lumivar::bench

int main(int argc, char** argv) {
    return lumivar::bench::runBenchmark(argc, argv, lumivar::bench::kUsage,
                                        "lumivar-bench-framepath", lumivar::bench::run);
}
