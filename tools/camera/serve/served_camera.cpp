#include "tools/camera/serve/served_camera.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "shared/video/picture_size.h"
#include "tools/camera/serve/node_naming.h"

namespace lumivar {
namespace {

StreamDescription firstStream(const DeviceDescription& device) {
    return device.streams.empty() ? StreamDescription{} : device.streams.front();
}

}  // namespace

// Stands in for the stream reader while no plug-in stream feeds the node: wakes the feeder as
// often as the reader's consumer thread would, so that its black keeps the negotiated rate.
class ServedCamera::BlackPacer {
  public:
    explicit BlackPacer(std::shared_ptr<NodeFeeder> feeder)
        : thread_([feeder = std::move(feeder)](const std::stop_token& stop) {
              std::mutex mutex;
              std::condition_variable_any woken;
              std::unique_lock lock(mutex);
              for (;;) {
                  // Wakes early only when asked to stop.
                  (void)woken.wait_for(lock, stop, std::chrono::milliseconds(10),
                                       [] { return false; });
                  if (stop.stop_requested()) {
                      return;
                  }
                  // Nothing may leave this thread.
                  try {
                      feeder->idle();
                  } catch (...) {
                  }
              }
          }) {}

  private:
    std::jthread thread_;  // asked to stop and joined on destruction
};

ServedCamera::ServedCamera(PluginHost& host, const PublishedDevice& device,
                           const DeviceDescription& description, PipeWireCameras& cameras,
                           HandOver handOver, Log log)
    : host_(&host),
      device_(device),
      stream_(firstStream(description)),
      properties_(nodePropertiesFor(description)),
      handOver_(std::move(handOver)),
      log_(std::move(log)),
      feeder_(std::make_shared<NodeFeeder>([this](PictureSize size) {
          handOver_(CameraRequest{.streaming = std::nullopt, .phoneSize = size});
      })) {
    node_ = cameras.addNode(properties_, offeredFormats(stream_, std::nullopt), *this);
    feeder_->attach(node_);
    // Nobody consumes the node yet: from now on the plug-in names its consumers, not this service.
    tellConsumers({});
}

ServedCamera::~ServedCamera() {
    pacer_.reset();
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
    streaming_ = streaming;
    if (!streaming) {
        if (reader_) {
            reader_.reset();  // DeviceStopStream: the phone stops sending
            log_(properties_.name + ": the last consumer left, the stream stopped");
        }
        // The next stream may carry another size; until it shows, the phone's settings speak.
        if (phoneSize_) {
            phoneSize_.reset();
            offerFormats();
        }
        return;
    }
    startStream();
}

void ServedCamera::startStream() {
    if (reader_ || host_ == nullptr || stream_.id == 0) {
        return;
    }
    feeder_->beginSession();
    auto started = StreamReader::start(*host_, device_.id, stream_.id, {feeder_});
    if (!started) {
        log_(properties_.name + ": cannot start the stream: " + started.error());
        return;
    }
    reader_ = std::move(started).value();
    log_(properties_.name + ": a consumer streams, the stream started");
}

void ServedCamera::setPhoneSize(PictureSize size) {
    if (!isPlausiblePictureSize(size.width, size.height)) {
        if (size != refusedSize_) {
            refusedSize_ = size;
            log_(properties_.name + ": refused the phone's picture size " +
                 std::to_string(size.width) + "x" + std::to_string(size.height) + " (above " +
                 std::to_string(kLargestPictureSide) + " a side)");
        }
        return;
    }
    if (size == phoneSize_) {
        return;
    }
    phoneSize_ = size;
    offerFormats();
}

void ServedCamera::refresh() {
    if (host_ == nullptr || stream_.id == 0) {
        return;
    }
    const std::optional<VideoFormat> format = readFormat(*host_, stream_.id);
    const std::optional<double> rate = readDouble(*host_, stream_.id, kCMIOStreamPropertyFrameRate);
    if (format == stream_.format && rate == stream_.frameRate) {
        return;
    }
    stream_.format = format;
    stream_.frameRate = rate;
    offerFormats();
}

void ServedCamera::detach() {
    if (host_ == nullptr) {
        return;
    }
    if (reader_) {
        reader_.reset();  // DeviceStopStream on the plug-in that goes
        log_(properties_.name + ": the plug-in is being replaced, the node shows black meanwhile");
    }
    host_ = nullptr;
    device_ = {};
    // Only once the reader's thread has ended: the feeder has one thread at a time.
    feeder_->blackUntilNextPicture();
    pacer_ = std::make_unique<BlackPacer>(feeder_);
}

void ServedCamera::attach(PluginHost& host, const PublishedDevice& device,
                          const DeviceDescription& description,
                          const std::vector<ActiveApp>& applications) {
    pacer_.reset();  // joined: the stream reader takes the feeder over
    host_ = &host;
    device_ = device;
    const StreamDescription stream = firstStream(description);
    const bool changed = stream.format != stream_.format || stream.frameRate != stream_.frameRate;
    stream_ = stream;
    if (changed) {
        offerFormats();
    }
    tellConsumers(applications);
    if (streaming_) {
        startStream();
    }
}

void ServedCamera::offerFormats() {
    if (!node_) {
        return;
    }
    std::vector<NodeFormat> formats = offeredFormats(stream_, phoneSize_);
    // Consumers keep their size when the phone changes its own, so theirs stays on offer.
    const std::optional<NodeFormat> kept = feeder_->negotiated();
    if (kept && std::find(formats.begin(), formats.end(), *kept) == formats.end()) {
        formats.push_back(*kept);
    }
    node_->setFormats(std::move(formats));
}

void ServedCamera::tellConsumers(const std::vector<ActiveApp>& applications) {
    if (host_ == nullptr) {
        return;  // attach tells the next plug-in
    }
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<std::string> names;
    for (const ActiveApp& app : applications) {
        named.emplace_back(app.name, app.iconPath);
        names.push_back(app.name);
    }
    // False for a plug-in that has no such property: it goes on naming its host, as before. A
    // plug-in that takes names only refuses the icons, and gets the names.
    if (!writeNamedPaths(*host_, device_.id, kLumivarDevicePropertyClientApplications, named)) {
        (void)writeTexts(*host_, device_.id, kLumivarDevicePropertyClientApplications, names);
    }
}

ServedFigures ServedCamera::figures() const {
    ServedFigures figures{.node = properties_.name, .description = properties_.description};
    if (node_) {
        figures.consumers = node_->consumers();
        figures.applications = node_->consumerApplications();
        figures.served = node_->framesServed();
        figures.dropped = node_->framesDropped();
    }
    figures.dropped += feeder_->conversionsFailed();
    figures.refused = feeder_->samplesRefused();
    return figures;
}

}  // namespace lumivar
