// CameraNode: one camera as PipeWire clients see it: a Video/Source node with the Camera role,
// the formats it offers (one fixed format, size and rate each), the format its consumers
// negotiated, and the buffers the service fills. Made by PipeWireCameras; it outlives PipeWire
// restarts (the node is made again on the new connection with the same name and formats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shared/records/active_app.h"

namespace lumivar {

struct NodeFormat {
    enum class Encoding { i420, nv12, yuy2, h264 };
    Encoding encoding = Encoding::i420;
    int width = 0;
    int height = 0;
    // Frames per second as a fraction (30/1, 30000/1001).
    int rateNumerator = 30;
    int rateDenominator = 1;

    bool operator==(const NodeFormat&) const = default;
};

struct NodeProperties {
    std::string name;         // node.name: stable across runs and unique
    std::string description;  // node.description: what users see (the device's name)
    std::string nick;         // node.nick
    int prioritySession = 0;  // below real webcams
};

// What a node tells the service, on PipeWire's thread: each call only hands over.
class CameraNodeListener {
  public:
    virtual ~CameraNodeListener() = default;
    // True when the first consumer starts streaming, false when the last one stops.
    virtual void streamingChanged(bool streaming) = 0;
    // The format the consumers negotiated; none while there is none.
    virtual void formatChanged(std::optional<NodeFormat> format) = 0;
};

class CameraNode {
  public:
    virtual ~CameraNode() = default;

    // Replaces the formats offered (the phone's size became known, say); consumers keep what they
    // negotiated while it is still offered.
    virtual void setFormats(std::vector<NodeFormat> formats) = 0;
    [[nodiscard]] virtual std::optional<NodeFormat> negotiated() const = 0;

    // Hands the next free buffer to write, which fills it (bytes, their capacity) and gives the
    // bytes written (0: nothing to send, the buffer goes back unused). False when no buffer was
    // free, or the node does not stream: the frame is dropped and counted. Any thread; never
    // waits for a consumer.
    virtual bool push(const std::function<size_t(std::span<uint8_t> buffer)>& write) = 0;

    // Figures for the status line; any thread.
    [[nodiscard]] virtual uint64_t framesServed() const = 0;
    [[nodiscard]] virtual uint64_t framesDropped() const = 0;
    // Consumers linked to the node now.
    [[nodiscard]] virtual int consumers() const = 0;
    // The applications of the consumers linked now, each once, by name and icon; empty where the
    // node cannot tell.
    [[nodiscard]] virtual std::vector<ActiveApp> consumerApplications() const { return {}; }
};

}  // namespace lumivar
