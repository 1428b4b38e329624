// Stream: the virtual camera's one video stream. Clients choose its format and frame rate,
// start and stop it and take samples from its simple queue; it owns the black picture shown
// when the phone goes away, and it is the plug-in's listener of the device controller, through
// which the phone's video reaches the queue.
//
// Threads: the camera service calls the property and slot operations on any of its threads;
// the controller calls the listener operations on its delivery thread, where start and stop
// also run (they hand over and wait), so `running` and the controller are touched on that one
// thread only. The picture state (format, black picture, frame rate, queue callback) is shared
// between the two sides behind a small lock that is never held while calling out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cf_dictionary.h"
#include "platform/cf_ref.h"
#include "platform/cmio_hardware_plugin.h"
#include "platform/format_description.h"
#include "platform/pixel_buffer.h"
#include "platform/sample_buffer.h"
#include "platform/simple_queue.h"
#include "plugin/object.h"
#include "shared/link/device_protocol.h"
#include "shared/link/mac_device_controller.h"

namespace lumivar {

struct Resolution {
    int32_t width;
    int32_t height;
};

class Stream : public Object, public DeviceProtocol, public std::enable_shared_from_this<Stream> {
    struct Token {
        explicit Token() = default;
    };

  public:
    static constexpr std::array<Resolution, 5> availableResolutions{
        {{640, 480}, {960, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};
    static constexpr std::array<double, 5> frameRates{24, 30, 50, 60, 120};
    static constexpr int32_t queueCapacity = 15;

    // A stream registered as a listener of controller (on its delivery thread). The stream
    // holds the controller without keeping it alive.
    [[nodiscard]] static std::shared_ptr<Stream> create(
        std::shared_ptr<MacDeviceController> controller = MacDeviceController::shared());

    Stream(Token, std::shared_ptr<MacDeviceController> controller);
    ~Stream() override;

    [[nodiscard]] CMIOObjectID objectID() const override { return objectID_.load(); }
    void setObjectID(CMIOObjectID objectID) { objectID_.store(objectID); }

    const std::string name = "Lumivar Stream";

    // The '420v' descriptions of availableResolutions that could be made, in that order.
    [[nodiscard]] const std::vector<CFRef<CMFormatDescriptionRef>>& formatDescriptions() const {
        return formatDescriptions_;
    }
    [[nodiscard]] CFRef<CMFormatDescriptionRef> formatDescription() const;
    // Stores the description and remakes the black picture in its size. A null reference or
    // one that is not a format description is ignored.
    void setFormatDescription(CMFormatDescriptionRef description);
    [[nodiscard]] CFRef<CVPixelBufferRef> blankPixelBuffer() const;
    [[nodiscard]] double frameRate() const;
    // Keeps the old rate (false) unless rate is finite, at least 1, and a hundred times its
    // whole part fits a signed 32-bit timescale.
    bool setFrameRate(double rate);

    // Made on first use and kept, also when making them failed (then null).
    [[nodiscard]] CFTypeRef clock();
    [[nodiscard]] CMSimpleQueueRef queue();

    // Delivery thread only (start and stop hand over to it).
    [[nodiscard]] bool running() const { return running_; }
    // Prints "Start", sets running and tells the phones video is wanted.
    void start();
    // Tells the phones video is no longer wanted, then clears running.
    void stop();
    // Keeps the client's queue callback, then hands out the queue retained once for the
    // caller; false (nothing written) when there is no queue.
    [[nodiscard]] bool copyBufferQueue(CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                       void* queueAlteredRefCon, CMSimpleQueueRef* queueOut);

    // Puts one black picture of the current size, time 0, into the queue.
    void createEmptyImage();

    // The listener operations: video samples into the queue, the black picture when the
    // active phone goes away without a successor.
    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool changed) override;
    void onBufferReceive(CMSampleBufferRef sampleBuffer, const std::string& deviceId) override;
    void connectionDidChange(bool connected, const std::string& deviceId) override;

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    void buildFormatDescriptions();
    // Takes over the one reference of sample; releases it when the queue refuses it. Tells the
    // client's callback after a successful enqueue.
    void enqueue(CFRef<CMSampleBufferRef> sample);
    // Empties the queue, releasing the references its entries held.
    void resetQueue();

    std::weak_ptr<MacDeviceController> controller_;
    std::atomic<CMIOObjectID> objectID_{0};
    const CFRef<CFDictionaryRef> extensions_;
    std::vector<CFRef<CMFormatDescriptionRef>> formatDescriptions_;
    bool running_ = false;

    mutable std::mutex pictureMutex_;
    CFRef<CMFormatDescriptionRef> formatDescription_;
    CFRef<CVPixelBufferRef> blankPixelBuffer_;
    double frameRate_ = 30.0;
    CMIODeviceStreamQueueAlteredProc queueAlteredProc_ = nullptr;
    void* queueAlteredRefCon_ = nullptr;

    std::once_flag clockMade_;
    CFRef<CFTypeRef> clock_;
    std::once_flag queueMade_;
    CFRef<CMSimpleQueueRef> queue_;
};

// The five extensions every stream format carries.
[[nodiscard]] CFRef<CFDictionaryRef> streamFormatExtensions();

}  // namespace lumivar
