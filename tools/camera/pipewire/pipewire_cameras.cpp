/*
 * Chooses the implementation behind PipeWireCameras::start by whether PipeWire's loop could be
 * started. With a loop, new nodes are built on the connection and registered with it, so they are
 * attached now or at the next successful connect. Without one, callers still get a working object
 * whose nodes count pushes as dropped, so start and addNode never hand back null.
 */
#include "tools/camera/pipewire/pipewire_cameras.h"

#include <atomic>

#include "tools/camera/pipewire/pipewire_camera_node.h"
#include "tools/camera/pipewire/pipewire_connection.h"

namespace lumivar {
namespace {

class PipeWireCamerasOnLoop final : public PipeWireCameras {
  public:
    explicit PipeWireCamerasOnLoop(std::shared_ptr<PipeWireConnection> connection)
        : connection_(std::move(connection)) {}

    std::shared_ptr<CameraNode> addNode(NodeProperties properties, std::vector<NodeFormat> formats,
                                        CameraNodeListener& listener) override {
        auto node = std::make_shared<PipeWireCameraNode>(connection_, std::move(properties),
                                                         std::move(formats), listener);
        // The loop's thread walks the same node list when it connects, disconnects or recounts
        // consumers, so the list may change only under this lock.
        PipeWireConnection::Lock lock(*connection_);
        connection_->add(*node);
        return node;
    }

    [[nodiscard]] bool isConnected() const override { return connection_->isConnected(); }

  private:
    std::shared_ptr<PipeWireConnection> connection_;
};

// A node that never reaches PipeWire: it drops every frame.
class UnpublishedNode final : public CameraNode {
  public:
    void setFormats(std::vector<NodeFormat>) override {}
    [[nodiscard]] std::optional<NodeFormat> negotiated() const override { return std::nullopt; }
    bool push(const std::function<size_t(std::span<uint8_t>)>&) override {
        ++dropped_;
        return false;
    }
    [[nodiscard]] uint64_t framesServed() const override { return 0; }
    [[nodiscard]] uint64_t framesDropped() const override { return dropped_; }
    [[nodiscard]] int consumers() const override { return 0; }

  private:
    // Atomic so that one thread can read the count while another pushes.
    std::atomic<uint64_t> dropped_{0};
};

// Without a loop there is nothing to connect: the nodes exist for the service and drop every
// frame.
class PipeWireCamerasUnavailable final : public PipeWireCameras {
  public:
    std::shared_ptr<CameraNode> addNode(NodeProperties, std::vector<NodeFormat>,
                                        CameraNodeListener&) override {
        return std::make_shared<UnpublishedNode>();
    }
    [[nodiscard]] bool isConnected() const override { return false; }
};

}  // namespace

std::unique_ptr<PipeWireCameras> PipeWireCameras::start(
    std::function<void(const std::string& line)> report) {
    // report is copied here, not moved, because it is still needed below when start returns null.
    auto connection = PipeWireConnection::start(report);
    if (!connection) {
        if (report) {
            report("PipeWire's loop could not be started: no camera is published");
        }
        return std::make_unique<PipeWireCamerasUnavailable>();
    }
    return std::make_unique<PipeWireCamerasOnLoop>(std::move(connection));
}

}  // namespace lumivar
