// The stream's side of the controller's listener interface: the phone's video into the client's
// queue, and the black picture when the active phone goes away without a successor. Runs on the
// controller's delivery thread.

#include "platform/system/status_line.h"
#include "plugin/phone_picture.h"
#include "plugin/plugin_log.h"
#include "plugin/stream.h"

namespace lumivar {
namespace {

constexpr const char* kIntakeFunction = "onBufferReceive(_:deviceId:)";

}  // namespace

void Stream::settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                               bool changed) {
    if (changed) {
        printStatusLine("Settings changed");
    }
    const auto link = link_.lock();
    const auto active = link ? link->controller().active() : nullptr;
    if (settings && active && active->id() == deviceId) {
        followPhone(*settings);
    }
}

void Stream::onBufferReceive(CMSampleBufferRef sampleBuffer, const std::string& /*deviceId*/) {
    if (!running_ || sampleBuffer == nullptr) {
        return;
    }
    const CMSimpleQueueRef queued = queue();
    if (queued == nullptr) {
        pluginLog("queue is nil", kIntakeFunction);
        return;
    }
    // The controller hands on the active phone's video only, while its camera is on.
    const auto link = link_.lock();
    const auto active = link ? link->controller().active() : nullptr;
    if (!active || !active->settings || !active->settings->isCameraEnabled) {
        return;
    }
    if (!isSizeAdvertised(sampleBuffer, *active->settings)) {
        return;
    }
    if (CMSimpleQueueGetCount(queued) >= CMSimpleQueueGetCapacity(queued)) {
        // The client fell behind: old pictures are worth less than the new one.
        pluginLog("queue is full", kIntakeFunction);
        resetQueue();
    }
    enqueue(CFRef<CMSampleBufferRef>::retain(sampleBuffer));
}

bool Stream::isSizeAdvertised(CMSampleBufferRef sample, const Settings& settings) {
    const CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    if (format == nullptr) {
        return true;
    }
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format);
    if (isAdvertisedPictureSize(settings, {size.width, size.height})) {
        refusedSize_.reset();
        return true;
    }
    const PictureSize refused{size.width, size.height};
    if (refusedSize_ != refused) {
        refusedSize_ = refused;
        pluginLog("picture size " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                      " is larger than the phone advertises",
                  kIntakeFunction);
    }
    return false;
}

void Stream::connectionDidChange(bool connected, const std::string& deviceId) {
    const auto link = link_.lock();
    if (!link) {
        return;
    }
    const MacDeviceController& controller = link->controller();
    // When the active phone left, another may have taken its place: its settings describe the
    // stream now. A phone that just connected is heard when it sends its own.
    if (const auto& active = controller.active(); !connected && active && active->settings) {
        followPhone(*active->settings);
    }
    if (queue() == nullptr || connected) {
        return;
    }
    if (const auto& active = controller.active()) {
        if (active->id() != deviceId || controller.devices().size() > 1) {
            return;
        }
    }
    resetQueue();
    createEmptyImage();
}

void Stream::enqueue(CFRef<CMSampleBufferRef> sample) {
    const CMSimpleQueueRef queued = queue();
    CMSampleBufferRef entry = sample.release();
    if (CMSimpleQueueEnqueue(queued, entry) != noErr) {
        CFRelease(entry);
        return;
    }
    callQueueAltered();
}

void Stream::resetQueue() {
    // Called from the destructor too, where making a queue would be pointless: only an existing
    // one is drained. The client may dequeue at the same time; each entry leaves the queue once.
    if (!queue_) {
        return;
    }
    while (const void* entry = CMSimpleQueueDequeue(queue_.get())) {
        CFRelease(entry);
    }
    (void)CMSimpleQueueReset(queue_.get());
}

}  // namespace lumivar
