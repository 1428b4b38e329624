// ServedCamera: one published camera device served as a PipeWire camera node: the node with its
// names and formats, the feeder that fills its buffers, and the stream reader that runs only
// while a consumer streams. The node's calls (PipeWire's thread) only hand over; the service
// thread acts on them through setStreaming and setPhoneSize, and looks at the stream's current
// format and rate (which the plug-in keeps at the phone's) through refresh. When its plug-in is
// replaced, the camera lets go of the device and keeps its node, whose consumers get black at
// their rate until the new plug-in's device is attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/camera/object_properties.h"
#include "tools/camera/pipewire/camera_node.h"
#include "tools/camera/pipewire/pipewire_cameras.h"
#include "tools/camera/plugin_host.h"
#include "tools/camera/serve/node_feeder.h"
#include "tools/camera/serve/node_formats.h"
#include "tools/camera/stream_reader.h"

namespace lumivar {

// What the node or the feeder asks of the service thread.
struct CameraRequest {
    std::optional<bool> streaming;
    std::optional<PictureSize> phoneSize;
};

// The figures of one node for the status line and the summary.
struct ServedFigures {
    std::string node;
    std::string description;
    int consumers = 0;
    uint64_t served = 0;
    uint64_t dropped = 0;  // no free buffer, or a picture that could not be converted
    uint64_t refused = 0;  // samples: corrupt, or refused by the decoder
    std::vector<ActiveApp> applications = {};  // of the consumers
};

class ServedCamera : public CameraNodeListener {
  public:
    // Hands a request over to the service thread, which calls back with the same key.
    using HandOver = std::function<void(CameraRequest request)>;
    using Log = std::function<void(const std::string& line)>;

    // description is the device's, read already.
    ServedCamera(PluginHost& host, const PublishedDevice& device,
                 const DeviceDescription& description, PipeWireCameras& cameras, HandOver handOver,
                 Log log);
    // Stops the stream, then takes the node off PipeWire.
    ~ServedCamera() override;
    ServedCamera(const ServedCamera&) = delete;
    ServedCamera& operator=(const ServedCamera&) = delete;

    // On PipeWire's thread.
    void streamingChanged(bool streaming) override;
    void formatChanged(std::optional<NodeFormat> format) override;

    // On the service thread.
    void setStreaming(bool streaming);
    // The size the phone's stream carries: offered first while it streams; refused, with one
    // log line, above kLargestPictureSide.
    void setPhoneSize(PictureSize size);
    // Reads the stream's current format and rate again and offers formats for them when they
    // changed (the phone's settings came or changed).
    void refresh();

    // Lets go of the device before its plug-in is torn down: the stream stops, and the node stays
    // with its consumers, who get black at their rate (on a thread of this camera's own) until
    // attach.
    void detach();
    // Serves the node from host's device from now on (the same camera, published by the plug-in
    // that replaced the one detached): tells it the consumers' applications, offers its formats
    // when they differ, and starts its stream at once while consumers stream.
    void attach(PluginHost& host, const PublishedDevice& device,
                const DeviceDescription& description, const std::vector<ActiveApp>& applications);

    // Tells the plug-in's device which applications consume its node, so that it names them to
    // the phones instead of this service. Plug-ins without the property are left alone.
    void tellConsumers(const std::vector<ActiveApp>& applications);

    [[nodiscard]] ServedFigures figures() const;
    [[nodiscard]] const NodeProperties& properties() const { return properties_; }

  private:
    class BlackPacer;

    // Offers the formats for stream_ and phoneSize_, keeping the consumers' own on offer.
    void offerFormats();
    void startStream();

    PluginHost* host_;  // none while detached
    PublishedDevice device_;
    StreamDescription stream_;  // the current format and rate as last read
    const NodeProperties properties_;
    const HandOver handOver_;
    const Log log_;
    const std::shared_ptr<NodeFeeder> feeder_;
    std::shared_ptr<CameraNode> node_;
    std::unique_ptr<StreamReader> reader_;
    std::unique_ptr<BlackPacer> pacer_;  // while detached
    bool streaming_ = false;             // what the consumers last asked for
    // What the phone's stream carried in this streaming session; forgotten when it stops.
    std::optional<PictureSize> phoneSize_;
    std::optional<PictureSize> refusedSize_;  // logged once
};

}  // namespace lumivar
