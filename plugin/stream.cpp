/*
 * Holds the state of one camera stream: its picture format, frame rate, clock and sample queue,
 * and makes black samples for it. Construction prepares the formats and picks one; listen then
 * joins the stream to the phone link, whose settings can change format and rate later. Work for
 * the controller is posted through the link. pictureMutex_ guards the format, the black picture
 * and the rate, while callbackMutex_ guards the client's callback and the count of calls in
 * progress. The stream must be owned by a shared_ptr, because it hands out shared and weak
 * pointers to itself.
 */
#include "plugin/stream.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cmio_properties.h"
#include "platform/frameworks/format_description_keys.h"
#include "platform/frameworks/image_format_description.h"
#include "platform/frameworks/image_sample_buffer.h"
#include "platform/frameworks/stream_clock.h"
#include "platform/system/status_line.h"
#include "plugin/black_picture.h"
#include "plugin/phone_picture.h"
#include "plugin/plugin_log.h"

namespace lumivar {
namespace {

constexpr const char* kFormatFunction = "create(codecType:width:height:extensions:)";
constexpr const char* kEmptyImageFunction = "createEmptyImage()";
constexpr const char* kOnlyHasIFramesKey =
    "com.apple.cmio.format_extension.video.only_has_i_frames";
// Output terminal type of a camera: 0x200.
constexpr uint32_t kCameraTerminalType = 512;
constexpr uint32_t kInputDirection = 1;

CFRef<CFStringRef> makeString(const char* text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

// Guards against null and against platform objects of another type. The pointer must still refer
// to a live object, since its type is read from it.
bool isFormatDescription(CMFormatDescriptionRef description) {
    return description != nullptr && CFGetTypeID(description) == CMFormatDescriptionGetTypeID();
}

}  // namespace

CFRef<CFDictionaryRef> streamFormatExtensions() {
    const int32_t fieldCount = 1;
    const auto fields = CFRef<CFNumberRef>::adopt(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &fieldCount));
    const auto onlyIFrames = makeString(kOnlyHasIFramesKey);
    // Keys and values pair up by position, and the count given to CFDictionaryCreate below must
    // match both arrays.
    const void* keys[] = {kCMFormatDescriptionExtension_FieldCount,
                          kCMFormatDescriptionExtension_ColorPrimaries,
                          kCMFormatDescriptionExtension_TransferFunction,
                          kCMFormatDescriptionExtension_YCbCrMatrix, onlyIFrames.get()};
    const void* values[] = {fields.get(), kCMFormatDescriptionColorPrimaries_ITU_R_709_2,
                            kCMFormatDescriptionTransferFunction_ITU_R_709_2,
                            kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4, kCFBooleanTrue};
    // The type callbacks make the dictionary retain its entries, so the local number and string
    // may go out of scope on return.
    return CFRef<CFDictionaryRef>::adopt(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 5,
                                                            &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks));
}

std::shared_ptr<Stream> Stream::create(std::shared_ptr<PhoneLink> link) {
    return std::make_shared<Stream>(Token{}, std::move(link));
}

// The link is held weakly: the stream does not keep it alive, and handToController has to lock it
// for each use.
Stream::Stream(Token, std::shared_ptr<PhoneLink> link)
    : link_(link), extensions_(streamFormatExtensions()) {
    buildFormatDescriptions();
    // The second format (960 x 720) is the one a client sees first; with fewer made, the
    // first one there is.
    if (formatDescriptions_.size() >= 2) {
        setFormatDescription(formatDescriptions_[1].get());
    } else if (!formatDescriptions_.empty()) {
        setFormatDescription(formatDescriptions_[0].get());
    }
}

Stream::~Stream() {
    // Whatever the client did not take was ours to release.
    resetQueue();
}

// Gives an empty reference after logging when the system refuses the size, so callers test the
// result before use.
CFRef<CMFormatDescriptionRef> Stream::makeFormatDescription(int32_t width, int32_t height) const {
    CFRef<CMFormatDescriptionRef> description;
    const OSStatus status = CMVideoFormatDescriptionCreate(
        kCFAllocatorDefault, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, width, height,
        extensions_.get(), description.out());
    if (status != noErr) {
        pluginLog("CMVideoFormatDescriptionCreate Error: " + statusText(status), kFormatFunction);
        return {};
    }
    return description;
}

// A size that cannot be described is left out, so positions in formatDescriptions_ match
// availableResolutions only when none failed.
void Stream::buildFormatDescriptions() {
    for (const Resolution& resolution : availableResolutions) {
        if (auto description = makeFormatDescription(resolution.width, resolution.height)) {
            formatDescriptions_.push_back(std::move(description));
        }
    }
}

// Takes over the phone's picture size and rate. Each is handled separately: without a chosen size
// the format stays, yet the rate is still applied.
void Stream::followPhone(const Settings& settings) {
    // A record that lists no lens is the controller's stand-in until the phone speaks.
    if (settings.availableCameras.empty()) {
        return;
    }
    if (const auto size = chosenPictureSize(settings)) {
        const auto current = formatDescription();
        // Without a current format the size counts as 0 x 0, which differs from any real size and
        // so lets the new one in.
        const CMVideoDimensions shown = current
                                            ? CMVideoFormatDescriptionGetDimensions(current.get())
                                            : CMVideoDimensions{0, 0};
        // An unchanged size is skipped, which spares painting a new black picture each time the
        // phone reports settings.
        if (shown.width != size->width || shown.height != size->height) {
            if (const auto description = makeFormatDescription(size->width, size->height)) {
                setFormatDescription(description.get());
            }
        }
    }
    (void)setFrameRate(settings.activeFPS);  // a rate it cannot keep leaves the old one
}

// Returns a counted reference, so the caller's description stays valid if another thread replaces
// the format right after.
CFRef<CMFormatDescriptionRef> Stream::formatDescription() const {
    std::lock_guard lock(pictureMutex_);
    return formatDescription_;
}

// Makes the format current together with a black picture of its size. A null or an object of
// another type is ignored and the old pair stays.
void Stream::setFormatDescription(CMFormatDescriptionRef description) {
    if (!isFormatDescription(description)) {
        return;
    }
    // The caller keeps its own reference; this one is the stream's.
    auto kept = CFRef<CMFormatDescriptionRef>::retain(description);
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description);
    // Painted outside the lock: a 4K picture takes a while, and the producer must not wait.
    auto picture = createBlackPicture(size.width, size.height);
    std::lock_guard lock(pictureMutex_);
    // Both are replaced under one lock, so the format and the black picture change together.
    formatDescription_ = std::move(kept);
    blankPixelBuffer_ = std::move(picture);
}

CFRef<CVPixelBufferRef> Stream::blankPixelBuffer() const {
    std::lock_guard lock(pictureMutex_);
    return blankPixelBuffer_;
}

double Stream::frameRate() const {
    std::lock_guard lock(pictureMutex_);
    return frameRate_;
}

// Accepts finite rates from 1 up to a whole part of 21474836, which is 2147483647 / 100 in integer
// division. For example 29.97 is kept as it is, while 0.5, infinity and NaN return false and leave
// the old rate.
bool Stream::setFrameRate(double rate) {
    // The black picture's timescale is a hundred times the whole rate, in a signed 32 bits.
    constexpr double largest = std::numeric_limits<int32_t>::max() / 100;
    if (!std::isfinite(rate) || rate < 1 || std::trunc(rate) > largest) {
        return false;
    }
    std::lock_guard lock(pictureMutex_);
    frameRate_ = rate;
    return true;
}

// Makes the clock on first use and lends it without a retain. Creation is tried once: after a
// failure, later calls give null again without another attempt.
CFTypeRef Stream::clock() {
    std::call_once(clockMade_, [this] {
        const auto clockName = makeString("LumivarPlugin clock");
        const OSStatus status = CMIOStreamClockCreate(kCFAllocatorDefault, clockName.get(), this,
                                                      CMTimeMake(1, 10), 100, 0, clock_.out());
        if (status != noErr) {
            pluginLog("CMIOStreamClockCreate Error: " + statusText(status), "clock");
        }
    });
    return clock_.get();
}

// Made on first use and lent without a retain, like the clock. A failed creation is not repeated,
// so callers must test for null.
CMSimpleQueueRef Stream::queue() {
    std::call_once(queueMade_, [this] {
        const OSStatus status =
            CMSimpleQueueCreate(kCFAllocatorDefault, queueCapacity, queue_.out());
        if (status != noErr) {
            pluginLog("CMSimpleQueueCreate Error: " + statusText(status), "queue");
        }
    });
    return queue_.get();
}

// Posts work to the link and tells whether it was accepted, not whether it has run. With the link
// already gone there is nobody to tell, and that counts as success.
bool Stream::handToController(std::function<void(MacDeviceController&)> work) {
    const auto link = link_.lock();
    return !link || link->post(std::move(work));
}

// The posted work holds a shared pointer, so the stream lives at least until it has been added as
// a listener.
bool Stream::listen() {
    // The controller's listener list is the delivery thread's.
    return handToController([stream = shared_from_this()](MacDeviceController& controller) {
        controller.addListener(stream);
        // The phone may have connected and told its settings before the stream listened.
        if (const auto& active = controller.active(); active && active->settings) {
            // Runs after addListener within the same piece of work, so settings that arrived
            // earlier are applied and later ones reach the listener.
            stream->followPhone(*active->settings);
        }
    });
}

bool Stream::start() {
    printStatusLine("Start");
    // Set before posting because the posted work reads the flag, possibly before this function
    // returns. It is taken back if the link refuses the work.
    running_.store(true);
    if (!tellPhonesWhetherRunning()) {
        running_.store(false);
        return false;
    }
    return true;
}

// The stream counts as stopped even when the result is false; that only says the phones could not
// be told.
bool Stream::stop() {
    running_.store(false);
    return tellPhonesWhetherRunning();
}

// The work reads the flag when it runs, not when it is posted. After a quick start and stop, both
// pieces may report false, so the last report matches the latest state. The weak pointer lets the
// stream be destroyed while work is waiting.
bool Stream::tellPhonesWhetherRunning() {
    return handToController([self = weak_from_this()](MacDeviceController& controller) {
        if (const auto stream = self.lock()) {
            controller.setIsTransmittingVideo(stream->running());
        }
    });
}

namespace {

// The stream whose queue callback this thread is inside, if any: a replacement made from inside
// the callback must not wait for itself.
thread_local const Stream* callingBackFor = nullptr;

}  // namespace

// Installs the client's callback and hands out the queue. Calls to the previous callback on other
// threads have ended before this returns, so the client can then free what its old refCon pointed
// to.
bool Stream::copyBufferQueue(CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                             void* queueAlteredRefCon, CMSimpleQueueRef* queueOut) {
    {
        std::unique_lock lock(callbackMutex_);
        queueCallback_ = {queueAlteredProc, queueAlteredRefCon};
        const int ownCall = callingBackFor == this ? 1 : 0;
        // From inside this stream's callback ownCall is 1, so a count of 1, the caller itself,
        // passes at once. From any other thread ownCall is 0 and the wait lasts until the count is
        // 0.
        callbackEnded_.wait(lock, [&] { return callbacksInProgress_ <= ownCall; });
    }
    const CMSimpleQueueRef made = queue();
    // On failure queueOut is left unwritten, although the callback has already been replaced. On
    // success the caller owns the reference added below.
    if (made == nullptr) {
        return false;
    }
    *queueOut = static_cast<CMSimpleQueueRef>(const_cast<void*>(CFRetain(made)));
    return true;
}

// Tells the client that its queue changed. The callback runs without callbackMutex_ held, so the
// client may call copyBufferQueue from within it.
void Stream::callQueueAltered() {
    QueueCallback callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = queueCallback_;
        if (callback.proc == nullptr) {
            return;
        }
        // Counted under the same lock that read the callback, so a replacement either comes first
        // and is the one called, or sees this call and waits for it.
        ++callbacksInProgress_;
    }
    // Ends the call's record also when the client's code throws, so no replacement waits forever.
    struct CallInProgress {
        Stream& stream;
        // The previous value is kept because a callback of one stream may lead to a callback of
        // another on the same thread; the destructor restores it.
        const Stream* outer = std::exchange(callingBackFor, &stream);
        ~CallInProgress() {
            callingBackFor = outer;
            {
                std::lock_guard lock(stream.callbackMutex_);
                --stream.callbacksInProgress_;
            }
            // Wakes every waiter, since several replacements may be waiting and each checks the
            // count against its own limit.
            stream.callbackEnded_.notify_all();
        }
    } inProgress{*this};
    // No token: the client may take and release the buffer before the call is made.
    callback.proc(objectID(), nullptr, callback.refCon);
}

// Makes one black sample of the current size and queues it. Any failing step logs a line and ends
// the attempt with nothing queued.
void Stream::createEmptyImage() {
    CFRef<CVPixelBufferRef> picture;
    double rate = 0;
    {
        std::lock_guard lock(pictureMutex_);
        // Picture and rate are read under one lock, and the counted reference keeps the picture
        // valid if the format changes meanwhile.
        picture = blankPixelBuffer_;
        rate = frameRate_;
    }
    if (!picture) {
        pluginLog("pixelBuffer is nil", kEmptyImageFunction);
        return;
    }
    // setFrameRate keeps the rate at 1 or more with a hundredfold that fits the timescale.
    const auto framesPerSecond = static_cast<uint32_t>(rate);
    // A rate of 29.97 becomes 29 frames and a timescale of 2900. The duration is then 2900 / 29 =
    // 100 units, or 1/29 of a second. A rate below 1 would make that division fail.
    const auto timescale = static_cast<int32_t>(framesPerSecond * 100);
    const CMSampleTimingInfo timing{
        CMTimeMake(timescale / static_cast<int32_t>(framesPerSecond), timescale),
        CMTimeMake(0, timescale), CMTimeMake(0, timescale)};

    // Described from the picture itself, not from formatDescription_, which may have moved on to
    // another size since the lock was released.
    CFRef<CMFormatDescriptionRef> description;
    OSStatus status = CMVideoFormatDescriptionCreateForImageBuffer(
        kCFAllocatorDefault, picture.get(), description.out());
    if (status != noErr) {
        pluginLog("CMVideoFormatDescriptionCreateForImageBuffer Error: " + statusText(status),
                  kEmptyImageFunction);
        return;
    }
    CFRef<CMSampleBufferRef> sample;
    status = CMIOSampleBufferCreateForImageBuffer(kCFAllocatorDefault, picture.get(),
                                                  description.get(), &timing, 0, 0, sample.out());
    if (status != noErr) {
        pluginLog("CMIOSampleBufferCreateForImageBuffer Error: " + statusText(status),
                  kEmptyImageFunction);
        return;
    }
    // Asking for the queue also makes it if no client has done so yet. Without one the sample is
    // simply released on return.
    if (queue() != nullptr) {
        enqueue(std::move(sample));
    }
}

// Builds the stream's property table. Format and rate are read live and can be set; the other
// entries are fixed at this moment. The live ones capture a weak pointer, so the table does not
// keep the stream alive, and once it is gone they give an empty format and a rate of 0.
PropertyMap Stream::makeProperties() {
    const std::weak_ptr<Stream> self = weak_from_this();

    Property format{[self] {
                        const auto stream = self.lock();
                        return PropertyValue::formatDescription(
                            stream ? stream->formatDescription() : CFRef<CMFormatDescriptionRef>{});
                    },
                    typedSetter<CMFormatDescriptionRef>([self](CMFormatDescriptionRef value) {
                        if (const auto stream = self.lock()) {
                            stream->setFormatDescription(value);
                        }
                    })};
    Property rate{[self] {
                      const auto stream = self.lock();
                      return PropertyValue::float64(stream ? stream->frameRate() : 0.0);
                  },
                  typedSetter<double>([self](double value) {
                      if (const auto stream = self.lock()) {
                          (void)stream->setFrameRate(value);
                      }
                  })};

    std::vector<const void*> formats;
    // Only the formats built at construction are listed; a size taken over later from the phone
    // becomes current without being added here.
    for (const auto& description : formatDescriptions_) {
        formats.push_back(description.get());
    }
    // The array retains each description through its callbacks, so it does not depend on the
    // temporary vector.
    auto formatArray = CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, formats.data(),
                                                              static_cast<CFIndex>(formats.size()),
                                                              &kCFTypeArrayCallBacks));

    PropertyMap map{
        {kCMIOObjectPropertyName, fixedProperty(PropertyValue::text(name))},
        {kCMIOObjectPropertyManufacturer, fixedProperty(PropertyValue::text("Lumivar"))},
        {kCMIOStreamPropertyTerminalType,
         fixedProperty(PropertyValue::uint32(kCameraTerminalType))},
        {kCMIOStreamPropertyStartingChannel, fixedProperty(PropertyValue::uint32(1))},
        {kCMIOStreamPropertyLatency, fixedProperty(PropertyValue::uint32(0))},
        {kCMIOStreamPropertyFormatDescription, std::move(format)},
        {kCMIOStreamPropertyFormatDescriptions,
         fixedProperty(PropertyValue::array(std::move(formatArray)))},
        {kCMIOStreamPropertyDirection, fixedProperty(PropertyValue::uint32(kInputDirection))},
        {kCMIOStreamPropertyFrameRate, std::move(rate)},
        {kCMIOStreamPropertyFrameRates,
         fixedProperty(PropertyValue::list(std::span<const double>(frameRates)))},
    };
    // Without a clock there is nothing a client could use; it is told the stream has none
    // rather than handed a null reference.
    if (const CFTypeRef made = clock()) {
        // clock only lends its reference, so the table entry takes one of its own.
        map.emplace(kCMIOStreamPropertyClock,
                    fixedProperty(PropertyValue::wrapper({CFRef<CFTypeRef>::retain(made)})));
    }
    return map;
}

}  // namespace lumivar
