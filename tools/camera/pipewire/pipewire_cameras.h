// PipeWireCameras: this process's connection to PipeWire and the camera nodes it publishes there.
// It runs PipeWire's loop on a thread of its own; when PipeWire is not running, or goes away
// (the session restarts it), it says so once and keeps trying, and makes every node again when it
// is back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/camera/pipewire/camera_node.h"

namespace lumivar {

class PipeWireCameras {
  public:
    // Starts the loop and the first connection attempt; never fails for PipeWire's absence.
    // report receives the connection's lines (connected, lost, retrying), one per change.
    [[nodiscard]] static std::unique_ptr<PipeWireCameras> start(
        std::function<void(const std::string& line)> report);
    virtual ~PipeWireCameras() = default;

    // A node with these properties and formats; it exists on PipeWire while connected and until
    // the returned node is destroyed. listener is borrowed and must outlive the node.
    [[nodiscard]] virtual std::shared_ptr<CameraNode> addNode(NodeProperties properties,
                                                              std::vector<NodeFormat> formats,
                                                              CameraNodeListener& listener) = 0;
    [[nodiscard]] virtual bool isConnected() const = 0;
};

}  // namespace lumivar
