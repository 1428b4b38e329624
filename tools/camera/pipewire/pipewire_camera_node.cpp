/*
 * Publishes a camera as a PipeWire output stream and moves frames from a writer into the stream's
 * buffers. attach creates and connects the stream with the current formats; its callbacks then
 * report the negotiated format, the state and removed buffers, and push serves frames only once a
 * format is agreed and the stream is running. The formats, the streaming flag and the spare buffer
 * are shared under the connection's lock, while the counters are atomics read without it. detach
 * clears what belonged to one stream, and a later attach starts again from the stored formats.
 */
#include "tools/camera/pipewire/pipewire_camera_node.h"

#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>

#include <array>
#include <chrono>
#include <string>

#include "tools/camera/pipewire/pipewire_connection.h"
#include "tools/camera/pipewire/pipewire_formats.h"

namespace lumivar {
namespace {

PipeWireCameraNode& self(void* data) {
    return *static_cast<PipeWireCameraNode*>(data);
}

void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
    self(data).stateChanged(state, error);
}

// Parameters other than the format are ignored. A null param is passed on too, since that is how
// PipeWire says the format was cleared.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) {
        self(data).formatNegotiated(param);
    }
}

void onRemoveBuffer(void* data, pw_buffer* buffer) {
    self(data).bufferRemoved(buffer);
}

// Kept in static storage because the stream holds a pointer to the table, not a copy. Events left
// null by the zero initialisation are skipped.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.remove_buffer = onRemoveBuffer;
    return events;
}();

// Room for the EnumFormat pods of many formats (each well under 200 bytes).
constexpr size_t kPodBytes = 16 * 1024;

// The caller hands the result to pw_stream_new, which takes ownership of it, so nothing here frees
// it. Null when the allocation fails.
pw_properties* streamProperties(const NodeProperties& properties) {
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE, "Video",
        PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_DEVICE_FORM_FACTOR, "webcam", nullptr);
    if (props == nullptr) {
        return nullptr;
    }
    pw_properties_set(props, PW_KEY_NODE_NAME, properties.name.c_str());
    pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, properties.description.c_str());
    pw_properties_set(props, PW_KEY_NODE_NICK, properties.nick.c_str());
    pw_properties_set(props, PW_KEY_PRIORITY_SESSION,
                      std::to_string(properties.prioritySession).c_str());
    return props;
}

// The EnumFormat pods of formats, built into storage; formats that do not fit are left out.
std::vector<const spa_pod*> formatPods(const std::vector<NodeFormat>& formats,
                                       std::array<uint8_t, kPodBytes>& storage) {
    // The returned pointers lead into storage, not into the builder, so the builder may end here
    // but storage must outlive the use of the pods.
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage.data(), static_cast<uint32_t>(storage.size()));
    std::vector<const spa_pod*> pods;
    for (const auto& format : formats) {
        if (const spa_pod* pod = buildFormatPod(builder, format)) {
            pods.push_back(pod);
        }
    }
    return pods;
}

}  // namespace

PipeWireCameraNode::PipeWireCameraNode(std::shared_ptr<PipeWireConnection> connection,
                                       NodeProperties properties, std::vector<NodeFormat> formats,
                                       CameraNodeListener& listener)
    : connection_(std::move(connection)),
      properties_(std::move(properties)),
      listener_(listener),
      formats_(std::move(formats)) {}

// The lock is held over both steps, so no push or callback can run in between. Leaving the
// connection's list comes first, so that it no longer knows the node when the stream goes.
PipeWireCameraNode::~PipeWireCameraNode() {
    PipeWireConnection::Lock lock(*connection_);
    connection_->remove(*this);
    detach(Notify::nobody);
}

// Drops the stream of an earlier core first, which also tells the listener that streaming ended.
// On failure stream_ stays empty: push then drops frames and nodeId gives PW_ID_ANY until the next
// attach.
void PipeWireCameraNode::attach(pw_core& core) {
    detach();
    stream_.reset(pw_stream_new(&core, properties_.name.c_str(), streamProperties(properties_)));
    if (!stream_) {
        return;
    }
    // The listener is added before connecting, so that no event the connect causes is missed.
    pw_stream_add_listener(stream_.get(), &streamListener_, &kStreamEvents, this);
    if (!connectStream()) {
        spa_hook_remove(&streamListener_);
        stream_.reset();
    }
}

bool PipeWireCameraNode::connectStream() {
    std::array<uint8_t, kPodBytes> storage{};
    auto pods = formatPods(formats_, storage);
    // As a driver the stream starts graph cycles itself, which push does for each frame it queues.
    // Mapped buffers give push a plain pointer to write through.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    return pw_stream_connect(stream_.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, pods.data(),
                             static_cast<uint32_t>(pods.size())) == 0;
}

void PipeWireCameraNode::detach(Notify notify) {
    if (stream_) {
        // The hook goes before the stream, so destroying the stream cannot call back into the
        // node. That also means bufferRemoved will not run, so spare_ is cleared by hand or it
        // would dangle.
        spa_hook_remove(&streamListener_);
        spare_ = nullptr;
        stream_.reset();
    }
    consumers_ = 0;
    // Runs after the stream is gone: formats still pending find no stream to go to and are simply
    // offered by the next attach.
    setStreaming(false, notify);
    if (negotiated_) {
        negotiated_.reset();
        if (notify == Notify::listener) {
            listener_.formatChanged(std::nullopt);
        }
    }
}

uint32_t PipeWireCameraNode::nodeId() const {
    return stream_ ? pw_stream_get_node_id(stream_.get()) : PW_ID_ANY;
}

void PipeWireCameraNode::setFormats(std::vector<NodeFormat> formats) {
    PipeWireConnection::Lock lock(*connection_);
    formats_ = std::move(formats);
    // New formats make PipeWire negotiate the links again, which takes the buffers away from a
    // consumer in the middle of a frame: while the node streams they wait for it to pause.
    formatsPending_ = streaming_;
    // Calling this again while streaming replaces the waiting formats, so only the last set is
    // offered at the pause.
    if (!streaming_) {
        offerFormats();
    }
}

void PipeWireCameraNode::offerFormats() {
    if (!stream_) {
        return;
    }
    std::array<uint8_t, kPodBytes> storage{};
    auto pods = formatPods(formats_, storage);
    pw_stream_update_params(stream_.get(), pods.data(), static_cast<uint32_t>(pods.size()));
}

std::vector<ActiveApp> PipeWireCameraNode::consumerApplications() const {
    std::vector<PipeWireConnection::ClientApplication> clients;
    {
        PipeWireConnection::Lock lock(*connection_);
        clients = connection_->applicationsLinkedFrom(nodeId());
    }
    // Desktop entries are read off the loop's lock: the loop never waits for the disk.
    return connection_->identify(clients);
}

std::optional<NodeFormat> PipeWireCameraNode::negotiated() const {
    PipeWireConnection::Lock lock(*connection_);
    return negotiated_;
}

bool PipeWireCameraNode::push(const std::function<size_t(std::span<uint8_t> buffer)>& write) {
    PipeWireConnection::Lock lock(*connection_);
    if (!stream_ || !streaming_ || !negotiated_) {
        return dropped();
    }
    // The spare buffer was already dequeued and never queued back, so it is used up before another
    // is taken from the pool.
    pw_buffer* buffer = spare_ != nullptr ? spare_ : pw_stream_dequeue_buffer(stream_.get());
    spare_ = nullptr;
    if (buffer == nullptr || buffer->buffer->n_datas < 1) {
        return dropped();
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr) {
        spare_ = buffer;
        return dropped();
    }
    // Until write returns, the buffer is the spare one: a write that throws leaves it for the
    // next frame.
    spare_ = buffer;
    const size_t written =
        write(std::span<uint8_t>(static_cast<uint8_t*>(data.data), data.maxsize));
    // With nothing written, or a count beyond the buffer's capacity, the buffer is not queued; it
    // stays the spare one for the next push.
    if (written == 0 || written > data.maxsize) {
        return dropped();
    }
    // Once queued the buffer belongs to the stream again, so it must stop being the spare;
    // otherwise the next push could write into a frame a consumer is reading.
    spare_ = nullptr;
    data.chunk->offset = 0;
    data.chunk->size = static_cast<uint32_t>(written);
    data.chunk->stride = frameStride(*negotiated_);
    data.chunk->flags = 0;
    stampHeader(*buffer->buffer);
    pw_stream_queue_buffer(stream_.get(), buffer);
    // Queueing alone does not run the graph: as its driver, the stream has to start the cycle that
    // carries the frame to the consumers.
    pw_stream_trigger_process(stream_.get());
    ++served_;
    return true;
}

void PipeWireCameraNode::stampHeader(spa_buffer& buffer) const {
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header == nullptr) {
        return;
    }
    // The consumers' clock is the monotonic one: the time of sending is the frame's time, as
    // it is for a webcam's capture.
    header->flags = 0;
    header->offset = 0;
    header->pts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    header->dts_offset = 0;
    // push raises served_ only after this, so a new node's first frame has number 0. Dropped
    // frames leave no gap in the sequence, and the count goes on across a new attach.
    header->seq = served_;
}

bool PipeWireCameraNode::dropped() {
    ++dropped_;
    return false;
}

void PipeWireCameraNode::stateChanged(pw_stream_state state, const char* /*error*/) {
    // Links are counted again only in these two states; in others the last count stands until
    // setConsumers or detach changes it.
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
        consumers_ = connection_->linksFrom(nodeId());
    }
    setStreaming(state == PW_STREAM_STATE_STREAMING);
}

void PipeWireCameraNode::setStreaming(bool streaming, Notify notify) {
    // Repeated states end here, so the listener hears only real changes, such as one call for
    // paused to streaming.
    if (streaming_ == streaming) {
        return;
    }
    streaming_ = streaming;
    // Formats set during streaming go out at this point, before the listener learns of the stop.
    if (!streaming_ && formatsPending_) {
        formatsPending_ = false;
        offerFormats();
    }
    if (notify == Notify::listener) {
        listener_.streamingChanged(streaming);
    }
}

void PipeWireCameraNode::formatNegotiated(const spa_pod* format) {
    std::optional<NodeFormat> negotiated;
    if (format != nullptr) {
        negotiated = parseFormatPod(*format);
    }
    // The buffer and header parameters are sent even when the format equals the previous one,
    // because the stream needs them to finish each negotiation; only the listener is spared the
    // repeat.
    if (negotiated) {
        std::array<uint8_t, 1024> storage{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, storage.data(), static_cast<uint32_t>(storage.size()));
        std::array<const spa_pod*, 2> params{buildBuffersPod(builder, *negotiated),
                                             buildHeaderMetaPod(builder)};
        pw_stream_update_params(stream_.get(), params.data(), params.size());
    }
    if (negotiated == negotiated_) {
        return;
    }
    negotiated_ = negotiated;
    listener_.formatChanged(negotiated_);
}

// PipeWire takes buffers away when it negotiates again. Without this check the next push would
// write into a spare buffer that no longer exists.
void PipeWireCameraNode::bufferRemoved(pw_buffer* buffer) {
    if (buffer == spare_) {
        spare_ = nullptr;
    }
}

}  // namespace lumivar
