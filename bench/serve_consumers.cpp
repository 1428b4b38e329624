/*
 * Connects to PipeWire as a client and runs video capture streams that report each buffer to a
 * ConsumerRecord. One loop thread delivers the registry and stream callbacks; the caller's thread
 * takes the loop's lock whenever it touches what they share. The registry callbacks keep a map of
 * the announced globals, which the await methods poll until a camera or client appears. Each added
 * stream then dequeues buffers, notes the time, reads the frame number from the luma and hands
 * both to its record. Streams must be gone before the connection closes.
 */
#include "bench/serve_consumers.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <thread>

namespace lumivar::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Latency is this time minus the send's, so the sender has to stamp its frames from the same
// clock.
int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

// PipeWire's loop thread, the connection, and what the registry has announced.
struct PipeWireConsumers::Loop {
    struct Global {
        std::string type;
        std::map<std::string, std::string> properties;
    };

    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    std::map<uint32_t, Global> globals;  // under the loop's lock

    // The order matters: the thread stops first, so no callback runs during the teardown, then
    // registry, core and context go, and the loop they were built on goes last. The null checks
    // serve connect, which drops a half-built Loop when a step fails.
    ~Loop() {
        if (thread != nullptr) {
            pw_thread_loop_stop(thread);
        }
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core != nullptr) {
            pw_core_disconnect(core);
        }
        if (context != nullptr) {
            pw_context_destroy(context);
        }
        if (thread != nullptr) {
            pw_thread_loop_destroy(thread);
        }
    }

    // Runs on the loop thread, which holds the loop's lock during callbacks, so the map needs no
    // further locking here. The strings are copied because they belong to PipeWire and are not
    // ours to keep after the call.
    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* loop = static_cast<Loop*>(data);
        Global global;
        global.type = type;
        const spa_dict_item* item;
        if (props != nullptr) {
            spa_dict_for_each(item, props) {
                global.properties[item->key] = item->value;
            }
        }
        // Assignment rather than insertion: an id that PipeWire uses again must not keep the old
        // object's properties.
        loop->globals[id] = std::move(global);
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        static_cast<Loop*>(data)->globals.erase(id);
    }
};

// One stream and where it records; lives on the loop thread between add and removeAll.
struct PipeWireConsumers::Consumer {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::shared_ptr<ConsumerRecord> record;
    // The size asked for in add at first, then the negotiated one. Written and read on the loop
    // thread once the stream runs.
    int width = 0;
    int height = 0;

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* consumer = static_cast<Consumer*>(data);
        // A null param means the format was cleared; the last known size is kept then, as it is
        // when parsing fails.
        if (param == nullptr || id != SPA_PARAM_Format) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) >= 0) {
            consumer->width = static_cast<int>(info.size.width);
            consumer->height = static_cast<int>(info.size.height);
        }
    }

    // The stream is connected without the real-time flag, so this runs on the loop thread like
    // onParamChanged, and the two never overlap.
    static void onProcess(void* data) {
        auto* consumer = static_cast<Consumer*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(consumer->stream);
        if (buffer == nullptr) {
            return;
        }
        // Taken before the picture is read, so the cost of finding the number stays out of the
        // latency.
        const int64_t taken = nowNanos();
        consumer->record->arrived(consumer->numberIn(*buffer->buffer), taken);
        // Every dequeued buffer has to go back, numbered or not, or the stream runs out of
        // buffers.
        pw_stream_queue_buffer(consumer->stream, buffer);
    }

    // In I420 the Y plane comes first, so the first data block is enough. An empty result still
    // reaches the record, which counts the buffer as unnumbered.
    [[nodiscard]] std::optional<int> numberIn(const spa_buffer& buffer) const {
        if (buffer.n_datas < 1 || buffer.datas[0].data == nullptr ||
            buffer.datas[0].chunk == nullptr) {
            return std::nullopt;
        }
        const spa_data& plane = buffer.datas[0];
        // The modulo keeps the offset inside the mapped area; the maximum avoids dividing by zero
        // when the area is empty.
        const uint32_t offset = plane.chunk->offset % std::max<uint32_t>(plane.maxsize, 1);
        const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : width;
        // In 64 bits, so a large stride times height cannot overflow: 1280 by 720 needs 921600
        // bytes. Both the mapped area and the chunk's filled part must hold that much before any
        // pixel is read.
        const uint64_t needed = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
        if (width <= 0 || height <= 0 || offset + needed > plane.maxsize ||
            plane.chunk->size < needed) {
            return std::nullopt;
        }
        return readFrameNumber(static_cast<const uint8_t*>(plane.data) + offset, stride, width,
                               height);
    }
};

Expected<std::unique_ptr<PipeWireConsumers>> PipeWireConsumers::connect() {
    pw_init(nullptr, nullptr);
    // Owned from the start, so each early return below releases through ~Loop whatever was already
    // made.
    auto loop = std::make_unique<Loop>();
    loop->thread = pw_thread_loop_new("bench-consumers", nullptr);
    if (loop->thread == nullptr) {
        return Unexpected("cannot make PipeWire's loop");
    }
    loop->context = pw_context_new(pw_thread_loop_get_loop(loop->thread), nullptr, 0);
    if (loop->context == nullptr) {
        return Unexpected("cannot make a PipeWire context");
    }
    loop->core = pw_context_connect(loop->context, nullptr, 0);
    if (loop->core == nullptr) {
        return Unexpected("cannot connect to PipeWire");
    }
    loop->registry = pw_core_get_registry(loop->core, PW_VERSION_REGISTRY, 0);
    // The listener keeps a pointer to this table, so it must outlive the call; hence static.
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = Loop::onGlobal;
        e.global_remove = Loop::onGlobalRemove;
        return e;
    }();
    // Added before the thread starts, so no announcement is missed and no lock is needed. The
    // callbacks get the Loop's own address, which stays the same when the unique_ptr is moved.
    pw_registry_add_listener(loop->registry, &loop->registryListener, &events, loop.get());
    if (pw_thread_loop_start(loop->thread) < 0) {
        return Unexpected("cannot start PipeWire's loop");
    }
    return std::unique_ptr<PipeWireConsumers>(new PipeWireConsumers(std::move(loop)));
}

PipeWireConsumers::PipeWireConsumers(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

PipeWireConsumers::~PipeWireConsumers() {
    // The streams hang on the core that loop_ owns, so they go before the members are destroyed.
    removeAll();
}

// Looks through the known globals about every 50 ms until one has the type, all wanted properties
// with equal values, and a node name containing nameHolds. The lowest matching id wins.
bool PipeWireConsumers::awaitGlobal(const std::string& type,
                                    const std::map<std::string, std::string>& wanted,
                                    const std::string& nameHolds, std::chrono::milliseconds timeout,
                                    std::string* name) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pw_thread_loop_lock(loop_->thread);
        for (const auto& [id, global] : loop_->globals) {
            bool matches = global.type == type;
            for (const auto& [key, value] : wanted) {
                const auto found = global.properties.find(key);
                matches = matches && found != global.properties.end() && found->second == value;
            }
            // A global without a node name is not skipped; its name is taken as empty.
            const auto nodeName = global.properties.find(PW_KEY_NODE_NAME);
            const std::string found =
                nodeName == global.properties.end() ? std::string() : nodeName->second;
            if (matches && found.find(nameHolds) != std::string::npos) {
                if (name != nullptr) {
                    *name = found;
                }
                pw_thread_loop_unlock(loop_->thread);
                return true;
            }
        }
        // Released before sleeping, or the loop thread could not add the global being waited for.
        pw_thread_loop_unlock(loop_->thread);
        // Tested after a full pass, so even a zero timeout looks once; the wait can overrun by
        // about one sleep.
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Returns the node's full name, of which nameHolds may be just a part; that name can serve as the
// target of add.
std::optional<std::string> PipeWireConsumers::awaitCamera(const std::string& nameHolds,
                                                          std::chrono::milliseconds timeout) {
    std::string name;
    if (!awaitGlobal(PW_TYPE_INTERFACE_Node,
                     {{PW_KEY_MEDIA_CLASS, "Video/Source"}, {PW_KEY_MEDIA_ROLE, "Camera"}},
                     nameHolds, timeout, &name)) {
        return std::nullopt;
    }
    return name;
}

bool PipeWireConsumers::awaitClient(const std::string& applicationName,
                                    std::chrono::milliseconds timeout) {
    return awaitGlobal(PW_TYPE_INTERFACE_Client, {{PW_KEY_APP_NAME, applicationName}}, "", timeout,
                       nullptr);
}

void PipeWireConsumers::add(const std::string& target, int width, int height,
                            std::shared_ptr<ConsumerRecord> record) {
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = Consumer::onParamChanged;
        e.process = Consumer::onProcess;
        return e;
    }();
    // On the heap because the listener holds its address, which must not change when consumers_
    // grows.
    auto consumer = std::make_unique<Consumer>();
    consumer->record = std::move(record);
    consumer->width = width;
    consumer->height = height;
    // Calls on the stream or core from outside the loop thread need this lock, and it keeps
    // callbacks away until the stream is fully set up.
    pw_thread_loop_lock(loop_->thread);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    // The stream takes ownership of props, so they are not freed here.
    consumer->stream = pw_stream_new(loop_->core, "lumivar-bench-consumer", props);
    pw_stream_add_listener(consumer->stream, &consumer->listener, &events, consumer.get());
    uint8_t podBytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBytes, sizeof podBytes);
    spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    spa_fraction rate{30, 1};
    spa_fraction slowest{0, 1};
    spa_fraction fastest{240, 1};
    // Format and size are fixed and only the rate is a range, preferring 30 and accepting 0 to 240
    // frames per second. A source that cannot give I420 at this size does not agree on a format.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
    // Autoconnect asks the session manager to link the stream to its target. Mapped buffers give
    // numberIn a pointer to the pixels; without it the data could be null.
    pw_stream_connect(
        consumer->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(loop_->thread);
    // Outside the lock because no callback touches consumers_; add, removeAll and count therefore
    // belong on one thread.
    consumers_.push_back(std::move(consumer));
}

void PipeWireConsumers::removeAll() {
    pw_thread_loop_lock(loop_->thread);
    for (const auto& consumer : consumers_) {
        // Under the lock, so no callback is running while its listener and stream go. The Consumer
        // objects are freed only afterwards, since the hook lives inside them; records survive
        // while others share them.
        spa_hook_remove(&consumer->listener);
        pw_stream_destroy(consumer->stream);
    }
    pw_thread_loop_unlock(loop_->thread);
    consumers_.clear();
}

size_t PipeWireConsumers::count() const {
    // Counts the streams added since the last removeAll, whether or not they receive pictures.
    return consumers_.size();
}

}  // namespace lumivar::bench
