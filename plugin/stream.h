// Stream: the virtual camera's one video stream. Clients choose its format and frame rate,
// start and stop it and take samples from its simple queue; it owns the black picture shown
// when the phone goes away, and it is the plug-in's listener of the device controller, through
// which the phone's video reaches the queue.
//
// Threads: the camera service calls the property and slot operations on any of its threads;
// the controller calls the listener operations on its delivery thread. Start and stop never
// wait for that thread (it may be running the client's queue callback, and the client may hold
// a lock around start and stop that its callback takes): they set `running` and hand the
// controller's update over. The picture state (format, black picture, frame rate) is shared
// between the two sides behind a small lock that is never held while calling out; the queue
// callback has a lock of its own, held only to read or replace it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cmio_hardware_plugin.h"
#include "platform/frameworks/format_description.h"
#include "platform/frameworks/pixel_buffer.h"
#include "platform/frameworks/sample_buffer.h"
#include "platform/frameworks/simple_queue.h"
#include "plugin/object.h"
#include "shared/link/devices/device_protocol.h"
#include "shared/link/devices/phone_link.h"
#include "shared/video/picture_size.h"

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

    // A stream on link, which it holds without keeping it alive (none: a stream on its own, for
    // tests). It hears the controller once listen() has handed its registration over.
    [[nodiscard]] static std::shared_ptr<Stream> create(std::shared_ptr<PhoneLink> link);

    Stream(Token, std::shared_ptr<PhoneLink> link);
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

    // Hands the stream's registration as a listener to the delivery thread; false when the
    // link is stopping (then the stream never hears of the phones).
    [[nodiscard]] bool listen();

    [[nodiscard]] bool running() const { return running_.load(); }
    // Prints "Start", sets running and has the phones told that video is wanted. False, with
    // running cleared again, when the link is stopping and the phones cannot be told.
    [[nodiscard]] bool start();
    // Clears running and has the phones told that video is no longer wanted; false when the
    // link is stopping and they cannot be told.
    [[nodiscard]] bool stop();
    // Replaces the client's queue callback (waiting for a call of the old one in progress on
    // another thread, so the client may free the old context once this returns), then hands out
    // the queue retained once for the caller; false (nothing written) when there is no queue.
    [[nodiscard]] bool copyBufferQueue(CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                       void* queueAlteredRefCon, CMSimpleQueueRef* queueOut);

    // Puts one black picture of the current size, time 0, into the queue.
    void createEmptyImage();

    // The listener operations: video samples into the queue (none larger than the active
    // phone's settings advertise), the black picture when the active phone goes away without a
    // successor, and the current format and rate kept at the active phone's chosen resolution
    // and rate, from the settings it sends as it connects, so that a client sees what it will
    // get before any video flows. Without a phone they stay as construction set them.
    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool changed) override;
    void onBufferReceive(CMSampleBufferRef sampleBuffer, const std::string& deviceId) override;
    void connectionDidChange(bool connected, const std::string& deviceId) override;

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    struct QueueCallback {
        CMIODeviceStreamQueueAlteredProc proc = nullptr;
        void* refCon = nullptr;
    };

    // The stream's format description at width x height (its pixel format and extensions); none,
    // with a log line, when it cannot be made.
    CFRef<CMFormatDescriptionRef> makeFormatDescription(int32_t width, int32_t height) const;
    void buildFormatDescriptions();
    // The active phone's chosen resolution as the current format, its rate as the frame rate.
    void followPhone(const Settings& settings);
    // False, with one log line per new size, for a sample larger than the active phone
    // advertises; delivery thread.
    [[nodiscard]] bool isSizeAdvertised(CMSampleBufferRef sample, const Settings& settings);
    // Posts work for the controller to the link's delivery thread; false when the link is
    // stopping. Without a link there is no controller to tell, and nothing to refuse.
    [[nodiscard]] bool handToController(std::function<void(MacDeviceController&)> work);
    // Hands the controller the current running state; with every start and stop handing over
    // the state as it is when the work runs, the last one leaves the phones told the final state.
    [[nodiscard]] bool tellPhonesWhetherRunning();
    // The client's callback, called with no lock held; replacements wait for it (see
    // copyBufferQueue).
    void callQueueAltered();
    // Takes over the one reference of sample; releases it when the queue refuses it. Tells the
    // client's callback after a successful enqueue.
    void enqueue(CFRef<CMSampleBufferRef> sample);
    // Empties the queue, releasing the references its entries held.
    void resetQueue();

    std::weak_ptr<PhoneLink> link_;
    std::atomic<CMIOObjectID> objectID_{0};
    const CFRef<CFDictionaryRef> extensions_;
    std::vector<CFRef<CMFormatDescriptionRef>> formatDescriptions_;
    std::atomic<bool> running_ = false;

    mutable std::mutex pictureMutex_;
    CFRef<CMFormatDescriptionRef> formatDescription_;
    CFRef<CVPixelBufferRef> blankPixelBuffer_;
    double frameRate_ = 30.0;

    std::mutex callbackMutex_;
    std::condition_variable callbackEnded_;
    QueueCallback queueCallback_;
    int callbacksInProgress_ = 0;

    // The last size refused, so that a phone sending it over and over is logged once; delivery
    // thread.
    std::optional<PictureSize> refusedSize_;

    std::once_flag clockMade_;
    CFRef<CFTypeRef> clock_;
    std::once_flag queueMade_;
    CFRef<CMSimpleQueueRef> queue_;
};

// The five extensions every stream format carries.
[[nodiscard]] CFRef<CFDictionaryRef> streamFormatExtensions();

}  // namespace lumivar
