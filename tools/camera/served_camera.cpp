/*
 * Serves one device's first stream as a camera node and runs the stream reader only while
 * consumers stream. Streaming changes from the node and picture sizes from the feeder become
 * CameraRequests passed to handOver_, and setStreaming and setPhoneSize do the work; a format
 * change goes straight to the feeder. The feeder sits between reader and node: it is the reader's
 * sink and is attached to the node.
 */
#include "tools/camera/served_camera.h"

#include <algorithm>
#include <variant>

#include "tools/camera/node_naming.h"

namespace lumivar {
namespace {

StreamDescription firstStream(const DeviceDescription& device) {
    return device.streams.empty() ? StreamDescription{} : device.streams.front();
}

}  // namespace

ServedCamera::ServedCamera(PluginHost& host, const PublishedDevice& device,
                           PipeWireCameras& cameras, HandOver handOver, Log log)
    : ServedCamera(host, device, describeDevice(host, device), cameras, std::move(handOver),
                   std::move(log)) {}

ServedCamera::ServedCamera(PluginHost& host, const PublishedDevice& device,
                           const DeviceDescription& description, PipeWireCameras& cameras,
                           HandOver handOver, Log log)
    : host_(host),
      device_(device),
      stream_(firstStream(description)),
      properties_(nodePropertiesFor(description)),
      handOver_(std::move(handOver)),
      log_(std::move(log)),
      feeder_(std::make_shared<NodeFeeder>([this](PictureSize size) {
          handOver_(CameraRequest{.streaming = std::nullopt, .phoneSize = size});
      })) {
    // The node gets *this as its listener, so this waits until handOver_ and feeder_, which the
    // callbacks use, are set.
    node_ = cameras.addNode(properties_, offeredFormats(stream_, std::nullopt), *this);
    feeder_->attach(node_);
}

ServedCamera::~ServedCamera() {
    // The reader goes first, which ends the thread that calls the feeder; only then is the feeder
    // parted from the node and the node released.
    reader_.reset();
    feeder_->attach(nullptr);
    node_.reset();
}

void ServedCamera::streamingChanged(bool streaming) {
    handOver_(CameraRequest{.streaming = streaming, .phoneSize = std::nullopt});
}

void ServedCamera::formatChanged(std::optional<NodeFormat> format) {
    feeder_->setNegotiated(format);
}

void ServedCamera::setStreaming(bool streaming) {
    if (!streaming) {
        if (reader_) {
            reader_.reset();  // DeviceStopStream: the phone stops sending
            log_(properties_.name + ": the last consumer left, the stream stopped");
        }
        return;
    }
    // A repeated request finds the reader running and changes nothing. With an id of 0 there is no
    // stream to start.
    if (reader_ || stream_.id == 0) {
        return;
    }
    // Comes before the start, because samples can reach the feeder as soon as the reader runs.
    feeder_->beginSession();
    auto started = StreamReader::start(host_, device_.id, stream_.id, {feeder_});
    if (auto* reason = std::get_if<std::string>(&started)) {
        log_(properties_.name + ": cannot start the stream: " + *reason);
        return;
    }
    reader_ = std::move(std::get<std::unique_ptr<StreamReader>>(started));
    log_(properties_.name + ": a consumer streams, the stream started");
}

void ServedCamera::setPhoneSize(PictureSize size) {
    if (!node_) {
        return;
    }
    std::vector<NodeFormat> formats = offeredFormats(stream_, size);
    // Consumers keep their size when the phone changes its own, so theirs stays on offer.
    const std::optional<NodeFormat> kept = feeder_->negotiated();
    if (kept && std::find(formats.begin(), formats.end(), *kept) == formats.end()) {
        formats.push_back(*kept);
    }
    node_->setFormats(std::move(formats));
}

ServedFigures ServedCamera::figures() const {
    ServedFigures figures{.node = properties_.name, .description = properties_.description};
    if (node_) {
        figures.consumers = node_->consumers();
        figures.applications = node_->consumerApplications();
        figures.served = node_->framesServed();
        figures.dropped = node_->framesDropped();
    }
    // Pictures that failed conversion count as dropped too: 2 from the node and 1 from the feeder
    // give 3.
    figures.dropped += feeder_->conversionsFailed();
    figures.refused = feeder_->samplesRefused();
    return figures;
}

}  // namespace lumivar
