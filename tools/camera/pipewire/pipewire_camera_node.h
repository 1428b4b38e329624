// PipeWireCameraNode: a CameraNode as a libpipewire output stream that drives its own graph. The
// stream carries the camera properties and one fixed EnumFormat per NodeFormat; a negotiated
// format sizes the buffers (tight raw layout, or room for an H.264 access unit). push() fills a
// free buffer and queues it at once; with every buffer held by consumers it drops. The stream is
// made on each core the connection gets and goes with it.
#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "tools/camera/pipewire/camera_node.h"
#include "tools/camera/pipewire/pipewire_handles.h"

namespace lumivar {

class PipeWireConnection;

class PipeWireCameraNode final : public CameraNode {
  public:
    PipeWireCameraNode(std::shared_ptr<PipeWireConnection> connection, NodeProperties properties,
                       std::vector<NodeFormat> formats, CameraNodeListener& listener);
    ~PipeWireCameraNode() override;
    PipeWireCameraNode(const PipeWireCameraNode&) = delete;
    PipeWireCameraNode& operator=(const PipeWireCameraNode&) = delete;

    void setFormats(std::vector<NodeFormat> formats) override;
    [[nodiscard]] std::optional<NodeFormat> negotiated() const override;
    bool push(const std::function<size_t(std::span<uint8_t> buffer)>& write) override;
    [[nodiscard]] uint64_t framesServed() const override { return served_; }
    [[nodiscard]] uint64_t framesDropped() const override { return dropped_; }
    [[nodiscard]] int consumers() const override { return consumers_; }
    [[nodiscard]] std::vector<ActiveApp> consumerApplications() const override;

    // The connection's side, all under the loop's lock.
    void attach(pw_core& core);
    // Takes the stream down; the listener hears of it unless the node itself is going.
    enum class Notify { listener, nobody };
    void detach(Notify notify = Notify::listener);
    // The node's id on the current core; PW_ID_ANY before PipeWire gave one.
    [[nodiscard]] uint32_t nodeId() const;
    void setConsumers(int consumers) { consumers_ = consumers; }
    [[nodiscard]] const std::string& description() const { return properties_.description; }
    [[nodiscard]] const std::vector<NodeFormat>& offered() const { return formats_; }

    // Called by the stream's C callbacks only.
    void stateChanged(pw_stream_state state, const char* error);
    void formatNegotiated(const spa_pod* format);
    void bufferRemoved(pw_buffer* buffer);

  private:
    [[nodiscard]] bool connectStream();
    void setStreaming(bool streaming, Notify notify = Notify::listener);
    // Sends formats_ as the stream's EnumFormat parameters; loop's lock held.
    void offerFormats();
    bool dropped();
    void stampHeader(spa_buffer& buffer) const;

    std::shared_ptr<PipeWireConnection> connection_;
    NodeProperties properties_;
    CameraNodeListener& listener_;
    // Guarded by the loop's lock.
    std::vector<NodeFormat> formats_;
    std::optional<NodeFormat> negotiated_;
    bool streaming_ = false;
    // Formats changed while streaming, offered once the stream pauses.
    bool formatsPending_ = false;
    StreamHandle stream_;
    spa_hook streamListener_{};
    // A buffer taken for a frame that wrote nothing; the next push uses it first. Owned by the
    // stream.
    pw_buffer* spare_ = nullptr;

    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<int> consumers_{0};
};

}  // namespace lumivar
