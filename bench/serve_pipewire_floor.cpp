/*
 * Publishes a camera-like PipeWire video source and fills its buffers from a ready-made picture.
 * start builds the chain of thread loop, context, core and stream, offers a single format and then
 * lets the loop thread run. From there onStateChanged tracks whether the stream is running and
 * onParamChanged answers a negotiated format with the buffer layout, both on the loop thread. push
 * runs on the caller's thread and takes the loop's lock, which lets it share the stream and the
 * streaming flag with those callbacks.
 */
#include "bench/serve_pipewire_floor.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <vector>

#include "bench/serve_clip.h"

namespace lumivar::bench {

struct PipeWireFloorNode::State {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> picture;  // I420, tight: mid grey, with a band for the number
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool streaming = false;  // on the loop thread, or under its lock

    // The loop is stopped first: after that no callback can run, so the rest needs no lock. The
    // null checks let start drop a half-built State at an early return. The loop itself goes last
    // because the context was created on it.
    ~State() {
        if (thread != nullptr) {
            pw_thread_loop_stop(thread);
        }
        if (stream != nullptr) {
            spa_hook_remove(&listener);
            pw_stream_destroy(stream);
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

    // A full-size luma plane plus two chroma planes of a quarter each: 1280 x 720 gives 921600 * 3
    // / 2 = 1382400 bytes. The casts come first so that the product is formed in size_t rather
    // than int.
    [[nodiscard]] size_t frameSize() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
        static_cast<State*>(data)->streaming = state == PW_STREAM_STATE_STREAMING;
    }

    // The buffers a consumer gets: whole I420 frames in shared memory.
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        // A null param means the format was cleared; buffers are described just for a set format.
        if (param == nullptr || id != SPA_PARAM_Format) {
            return;
        }
        uint8_t bytes[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        // Four buffers by default, two to eight allowed, each with one block holding all three
        // planes. The data type is a mask, so either kind of memory may be settled on.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(self->frameSize())),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(self->width), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
        pw_stream_update_params(self->stream, params, 1);
    }
};

Expected<std::unique_ptr<PipeWireFloorNode>> PipeWireFloorNode::start(const std::string& name,
                                                                      int width, int height) {
    // Static because the listener keeps a pointer to this table for as long as it is registered.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = State::onStateChanged;
        e.param_changed = State::onParamChanged;
        return e;
    }();
    pw_init(nullptr, nullptr);
    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    // 128 is neutral chroma as well as middle luma, so one fill serves all three planes.
    state->picture.assign(state->frameSize(), 128);
    state->thread = pw_thread_loop_new("bench-floor", nullptr);
    state->context = state->thread == nullptr
                         ? nullptr
                         : pw_context_new(pw_thread_loop_get_loop(state->thread), nullptr, 0);
    state->core =
        state->context == nullptr ? nullptr : pw_context_connect(state->context, nullptr, 0);
    if (state->core == nullptr) {
        return Unexpected("cannot connect to PipeWire");
    }
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE, "Video",
        PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        "Bench floor", nullptr);
    // The stream takes ownership of props, so they are not freed here.
    state->stream = pw_stream_new(state->core, name.c_str(), props);
    pw_stream_add_listener(state->stream, &state->listener, &events, state.get());
    uint8_t bytes[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    spa_fraction rate{30, 1};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    // DRIVER makes this node set the pace of the graph, which is why push has to trigger the cycle
    // itself; MAP_BUFFERS gives push a mapped pointer to write through. The loop thread starts
    // after this call, so the setup needs no lock.
    const int connected = pw_stream_connect(
        state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
    if (connected != 0 || pw_thread_loop_start(state->thread) < 0) {
        return Unexpected("cannot publish the floor's node");
    }
    return std::unique_ptr<PipeWireFloorNode>(new PipeWireFloorNode(std::move(state)));
}

PipeWireFloorNode::PipeWireFloorNode(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireFloorNode::~PipeWireFloorNode() = default;

bool PipeWireFloorNode::push(int number) {
    State& s = *state_;
    pw_thread_loop_lock(s.thread);
    pw_buffer* buffer = s.streaming ? pw_stream_dequeue_buffer(s.stream) : nullptr;
    bool pushed = false;
    if (buffer != nullptr) {
        spa_data& data = buffer->buffer->datas[0];
        if (data.data != nullptr && data.chunk != nullptr && data.maxsize >= s.frameSize()) {
            auto* bytes = static_cast<uint8_t*>(data.data);
            std::memcpy(bytes, s.picture.data(), s.frameSize());
            drawFrameNumber(bytes, s.width, s.width, s.height, number);
            data.chunk->offset = 0;
            data.chunk->size = static_cast<uint32_t>(s.frameSize());
            data.chunk->stride = s.width;
            data.chunk->flags = 0;
            pushed = true;
        } else if (data.chunk != nullptr) {
            // Nothing was written, so the chunk is marked empty; the buffer still goes back below,
            // or the stream would have one fewer to hand out.
            data.chunk->size = 0;
        }
        pw_stream_queue_buffer(s.stream, buffer);
        pw_stream_trigger_process(s.stream);
    }
    pw_thread_loop_unlock(s.thread);
    return pushed;
}

}  // namespace lumivar::bench
