// Frame-path latency: from the moment the phone side starts writing a video message to the moment
// the client application takes the sample out of the stream's queue, through the built plug-in
// over loopback TCP; beside it the floor, the same bytes through a bare loopback socket read by a
// thread that does nothing else. Both ends of both runs are in this process, on one steady clock.
//
// Environment: LUMIVAR_BENCH_FRAMES (frames per size, default 1000), LUMIVAR_PLUGIN_PATH (a
// bundle, or a folder of bundles; default the bundle of this build).
#include <sys/resource.h>
#include <sys/socket.h>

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
#include <semaphore>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/loopback.h"
#include "bench/stamped_message.h"
#include "platform/core_media.h"
#include "platform/sample_buffer.h"
#include "platform/simple_queue.h"
#include "shared/link/frame_header.h"
#include "shared/link/frame_reader.h"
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
        arrived_ = 0;
    }

    void record(const Stamp& stamp, int64_t receivedNanos) {
        std::lock_guard lock(mutex_);
        if (stamp.sequence < first_ || stamp.sequence - first_ >= latency_.size()) {
            return;
        }
        int64_t& slot = latency_[stamp.sequence - first_];
        if (slot < 0) {
            slot = receivedNanos - stamp.sentNanos;
            if (++arrived_ == latency_.size()) {
                allArrived_.notify_all();
            }
        }
    }

    void waitAll(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        allArrived_.wait_for(lock, timeout, [&] { return arrived_ == latency_.size(); });
    }

    std::vector<int64_t> latencies() const {
        std::lock_guard lock(mutex_);
        std::vector<int64_t> out;
        std::copy_if(latency_.begin(), latency_.end(), std::back_inserter(out),
                     [](int64_t value) { return value >= 0; });
        return out;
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
    size_t arrived_ = 0;
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;  // microseconds
};

// Nearest rank.
Percentiles percentiles(std::vector<int64_t> nanos) {
    if (nanos.empty()) {
        return {};
    }
    std::sort(nanos.begin(), nanos.end());
    const auto rank = [&](double fraction) {
        const size_t index = static_cast<size_t>(fraction * static_cast<double>(nanos.size()));
        return static_cast<double>(nanos[std::min(index, nanos.size() - 1)]) / 1000.0;
    };
    return {rank(0.50), rank(0.99), static_cast<double>(nanos.back()) / 1000.0};
}

double cpuSecondsSoFar() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one run cost the whole process, per frame.
struct RunCost {
    double cpuMicros = 0;
    double allocations = 0;
    double allocatedBytes = 0;
};

class CostMeter {
  public:
    CostMeter() : cpu_(cpuSecondsSoFar()), heap_(allocationsSoFar()) {}
    RunCost perFrame(size_t frames) const {
        const AllocationCount heap = allocationsSoFar();
        const double n = static_cast<double>(std::max<size_t>(frames, 1));
        return {(cpuSecondsSoFar() - cpu_) * 1e6 / n,
                static_cast<double>(heap.calls - heap_.calls) / n,
                static_cast<double>(heap.bytes - heap_.bytes) / n};
    }

  private:
    double cpu_;
    AllocationCount heap_;
};

// Writes frames frames of message on fd at the size's rate, each stamped just before its first
// byte goes out.
bool sendPaced(int fd, StampedMessage& message, const FrameSize& size, uint64_t firstSequence,
               size_t frames) {
    const auto header = encodeFrameHeader(rawValue(MessageType::video),
                                          static_cast<uint32_t>(message.bytes.size()));
    const auto period = std::chrono::nanoseconds(1'000'000'000 / size.framesPerSecond);
    auto deadline = Clock::now() + period;
    std::span<uint8_t, kStampSize> stampBytes(message.bytes.data() + message.stampOffset,
                                              kStampSize);
    for (size_t i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(deadline);
        deadline += period;
        writeStamp(stampBytes, {firstSequence + i, nowNanos()});
        if (!writeAll(fd, header, message.bytes)) {
            return false;
        }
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

    [[nodiscard]] std::optional<std::string> start(const std::filesystem::path& bundle,
                                                   Arrivals& arrivals) {
        arrivals_ = &arrivals;
        BundleLoadResult loaded = loadBundle(bundle);
        if (auto* error = std::get_if<BundleError>(&loaded)) {
            return error->bundlePath.string() + ": " + error->message;
        }
        auto started = PluginHost::start(std::get<LoadedPlugin>(std::move(loaded)));
        if (auto* error = std::get_if<std::string>(&started)) {
            return *error;
        }
        host_ = std::move(std::get<std::unique_ptr<PluginHost>>(started));
        for (const PublishedDevice& device : host_->devices()) {
            if (!device.streams.empty()) {
                device_ = device.id;
                stream_ = device.streams.front();
                break;
            }
        }
        if (stream_ == kCMIOObjectUnknown) {
            return std::string("the plug-in published no stream");
        }
        const CMIOHardwarePlugInInterface& table = host_->table();
        OSStatus status = table.StreamCopyBufferQueue(host_->ref(), stream_,
                                                      &BenchClient::queueAltered, wakeup_, &queue_);
        if (status != noErr || queue_ == nullptr) {
            return "StreamCopyBufferQueue failed: " + std::to_string(status);
        }
        consumer_ = std::thread([this] { consume(); });
        status = table.DeviceStartStream(host_->ref(), device_, stream_);
        if (status != noErr) {
            return "DeviceStartStream failed: " + std::to_string(status);
        }
        streaming_ = true;
        return std::nullopt;
    }

    void stop() {
        if (streaming_) {
            host_->table().DeviceStopStream(host_->ref(), device_, stream_);
            streaming_ = false;
        }
        if (consumer_.joinable()) {
            stopping_ = true;
            wakeup_->ready.release();
            consumer_.join();
        }
    }

    uint64_t callbacks() const { return wakeup_->callbacks.load(); }

  private:
    // What the queue-altered callback reaches. The plug-in may call it from its own thread at any
    // time, also after the client has stopped (a phone that goes away brings a black picture),
    // so it is never freed.
    struct Wakeup {
        std::counting_semaphore<> ready{0};
        std::atomic<uint64_t> callbacks{0};
    };

    static void queueAltered(CMIOStreamID, void*, void* refCon) {
        auto* wakeup = static_cast<Wakeup*>(refCon);
        wakeup->callbacks.fetch_add(1, std::memory_order_relaxed);
        wakeup->ready.release();
    }

    void consume() {
        while (!stopping_) {
            // Without a callback from the plug-in, the queue is still looked at now and then.
            (void)wakeup_->ready.try_acquire_for(std::chrono::milliseconds(20));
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
            arrivals_->record(*stamp, taken);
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
    Percentiles path, floor;
    RunCost pathCost, floorCost;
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
    std::printf("\n%-16s | %8s %8s | %10s %10s | %12s %12s | %12s\n", "size", "arrived", "floor",
                "CPU us/fr", "floor", "allocs/fr", "floor", "heap B/payl");
    for (const Result& r : results) {
        std::printf("%-16s | %8zu %8zu | %10.1f %10.1f | %12.1f %12.1f | %12.2f\n", r.size->name,
                    r.pathArrived, r.floorArrived, r.pathCost.cpuMicros, r.floorCost.cpuMicros,
                    r.pathCost.allocations, r.floorCost.allocations,
                    r.pathCost.allocatedBytes / static_cast<double>(r.size->bytes));
    }
    std::printf("(CPU and heap of the whole process per frame, sender and reader included)\n");
}

int run() {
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
    if (auto error = client.start(bundlePath(), pathArrivals)) {
        std::fprintf(stderr, "cannot start the plug-in: %s\n", error->c_str());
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
        const ParameterSets sets = encodeParameterSets(size.width, size.height);
        std::optional<StampedMessage> message = makeStampedMessage(sets, size.bytes);
        if (!message) {
            std::fprintf(stderr, "%s: too small for a message\n", size.name);
            return 1;
        }
        Result result;
        result.size = &size;
        result.frames = frames;
        std::printf("%s: %zu frames through the plug-in...\n", size.name, frames);
        std::fflush(stdout);
        {
            if (!sendPaced(phone.fd(), *message, size, sequence, kWarmUpFrames)) {
                std::fprintf(stderr, "the plug-in's connection ended\n");
                return 1;
            }
            sequence += kWarmUpFrames;
            pathArrivals.begin(sequence, frames);
            const CostMeter meter;
            if (!sendPaced(phone.fd(), *message, size, sequence, frames)) {
                std::fprintf(stderr, "the plug-in's connection ended\n");
                return 1;
            }
            pathArrivals.waitAll(kStragglerWait);
            result.pathCost = meter.perFrame(frames);
            const auto latencies = pathArrivals.latencies();
            result.pathArrived = latencies.size();
            result.path = percentiles(latencies);
            sequence += frames;
        }
        std::printf("%s: %zu frames through a bare socket...\n", size.name, frames);
        std::fflush(stdout);
        {
            floorReader.setStampOffset(message->stampOffset);
            if (!sendPaced(floorServer.get(), *message, size, sequence, kWarmUpFrames)) {
                std::fprintf(stderr, "the bare socket ended\n");
                return 1;
            }
            sequence += kWarmUpFrames;
            floorArrivals.begin(sequence, frames);
            const CostMeter meter;
            if (!sendPaced(floorServer.get(), *message, size, sequence, frames)) {
                std::fprintf(stderr, "the bare socket ended\n");
                return 1;
            }
            floorArrivals.waitAll(kStragglerWait);
            result.floorCost = meter.perFrame(frames);
            const auto latencies = floorArrivals.latencies();
            result.floorArrived = latencies.size();
            result.floor = percentiles(latencies);
            sequence += frames;
        }
        results.push_back(result);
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

int main() {
    try {
        return lumivar::bench::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumivar-bench-framepath: %s\n", error.what());
        return 1;
    }
}
