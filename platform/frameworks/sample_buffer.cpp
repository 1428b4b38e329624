/*
 * Builds reference-counted sample buffers from a block buffer and answers queries about them.
 * Creation checks every argument first, then copies the timing and size entries and retains the
 * data buffer and format description. The getters rely on those checks: a list of entries is
 * empty, holds one entry that stands for all samples, or holds one per sample. Apart from the
 * attachments array, which is built on first request and published atomically, the functions here
 * change nothing after creation.
 */
#include "platform/frameworks/sample_buffer.h"

#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/internal/constant_string.h"
#include "platform/frameworks/internal/sample_buffer.h"

using lumivar::CFRef;
using lumivar::platform::as;
using lumivar::platform::constantString;
using lumivar::platform::make;
using lumivar::platform::toRef;

const CFStringRef kCMSampleAttachmentKey_DisplayImmediately = constantString("DisplayImmediately");
const CFStringRef kCMSampleAttachmentKey_NotSync = constantString("NotSync");

namespace {

// 0, 1 or one entry per sample, with an array behind any entries.
bool validEntries(uint32_t entries, const void* array, uint32_t numSamples) {
    if (entries == 0) {
        return true;
    }
    // When numSamples is 0 a single entry still passes, so code that uses the entries has to cope
    // with one entry and no samples.
    return array != nullptr && (entries == 1 || entries == numSamples);
}

// The sizes add up to at most limit (one entry stands for every sample).
bool sizesFit(const size_t* sizes, uint32_t entries, uint32_t numSamples, size_t limit) {
    // The test for no samples also protects the division below.
    if (entries == 0 || numSamples == 0) {
        return true;
    }
    if (entries == 1) {
        // Dividing the limit avoids a product that could wrap. With 300 bytes and 4 samples the
        // largest size allowed is 75, so 76 is refused.
        return sizes[0] <= limit / numSamples;
    }
    size_t total = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        // The total never exceeds limit, so the subtraction cannot go below zero and the addition
        // cannot wrap. With a limit of 300, sizes 200 and 101 fail at the second step because 101
        // is more than the 100 left.
        if (sizes[i] > limit - total) {
            return false;
        }
        total += sizes[i];
    }
    return true;
}

// Returns an array that the caller owns, with one empty mutable dictionary per sample, or NULL if
// an allocation fails.
CFArrayRef makeAttachments(CMItemCount count) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, count, &kCFTypeArrayCallBacks);
    // The null test sits in the loop condition, so a failed array creation skips the loop and NULL
    // is returned at the end.
    for (CMItemCount i = 0; array != nullptr && i < count; ++i) {
        CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        if (dictionary == nullptr) {
            // Releasing the array also releases the dictionaries already appended to it.
            CFRelease(array);
            return nullptr;
        }
        CFArrayAppendValue(array, dictionary);
        // The array retained the dictionary when it was appended, so the reference from its
        // creation is given up here and the array is left as the owner.
        CFRelease(dictionary);
    }
    return array;
}

// Needs at least one timing entry and an index from 0 to numSamples - 1;
// CMSampleBufferGetSampleTimingInfo checks both before calling.
CMSampleTimingInfo timingOfSample(const OpaqueCMSampleBuffer& self, CMItemIndex index) {
    if (self.timing.size() != 1) {
        return self.timing[static_cast<size_t>(index)];
    }
    // The single entry describes sample 0, and later samples are moved on by whole durations. With
    // a duration of 10 and a presentation time of 100, sample 1 gets 110 and sample 2 gets 120.
    CMSampleTimingInfo info = self.timing[0];
    const int64_t offset = info.duration.value * index;
    if (index > 0 && (info.duration.flags & kCMTimeFlags_Valid) != 0) {
        // Raw values can be added only when both times count in the same timescale. The two stamps
        // are judged separately, so one may be moved while the other is returned as stored.
        if ((info.presentationTimeStamp.flags & kCMTimeFlags_Valid) != 0 &&
            info.presentationTimeStamp.timescale == info.duration.timescale) {
            info.presentationTimeStamp.value += offset;
        }
        if ((info.decodeTimeStamp.flags & kCMTimeFlags_Valid) != 0 &&
            info.decodeTimeStamp.timescale == info.duration.timescale) {
            info.decodeTimeStamp.value += offset;
        }
    }
    return info;
}

}  // namespace

CFTypeID CMSampleBufferGetTypeID(void) {
    return OpaqueCMSampleBuffer::kTypeID;
}

// The out-pointer is cleared before any other check, so every later failure leaves NULL there. It
// receives the object only once all fields are filled in.
OSStatus CMIOSampleBufferCreate(CFAllocatorRef /*allocator*/, CMBlockBufferRef dataBuffer,
                                CMFormatDescriptionRef formatDescription, uint32_t numSamples,
                                uint32_t numSampleTimingEntries,
                                const CMSampleTimingInfo* sampleTimingArray,
                                uint32_t numSampleSizeEntries, const size_t* sampleSizeArray,
                                uint64_t sequenceNumber, uint32_t discontinuityFlags,
                                CMSampleBufferRef* sBufOut) {
    if (sBufOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *sBufOut = nullptr;
    // The order of these tests matters. The data buffer's type is confirmed before its length is
    // read, and the entry counts are confirmed before sizesFit reads that many sizes.
    if (CFGetTypeID(dataBuffer) != CMBlockBufferGetTypeID() ||
        (formatDescription != nullptr &&
         CFGetTypeID(formatDescription) != CMFormatDescriptionGetTypeID()) ||
        !validEntries(numSampleTimingEntries, sampleTimingArray, numSamples) ||
        !validEntries(numSampleSizeEntries, sampleSizeArray, numSamples) ||
        !sizesFit(sampleSizeArray, numSampleSizeEntries, numSamples,
                  CMBlockBufferGetDataLength(dataBuffer))) {
        return kCMPlatformParamErr;
    }
    OpaqueCMSampleBuffer* self = make<OpaqueCMSampleBuffer>();
    if (self == nullptr) {
        return kCMSampleBufferError_AllocationFailed;
    }
    // Copying the entries can throw when memory runs out, and an exception must not leave a
    // function with a C interface. Releasing the new object disposes of whatever was copied so
    // far.
    try {
        // With 0 entries the pointer may be NULL; the range is then empty and nothing is read.
        self->timing.assign(sampleTimingArray, sampleTimingArray + numSampleTimingEntries);
        self->sizes.assign(sampleSizeArray, sampleSizeArray + numSampleSizeEntries);
    } catch (...) {
        CFRelease(toRef<CFTypeRef>(self));
        return kCMSampleBufferError_AllocationFailed;
    }
    self->dataBuffer = CFRef<CMBlockBufferRef>::retain(dataBuffer);
    self->formatDescription = CFRef<CMFormatDescriptionRef>::retain(formatDescription);
    self->numSamples = numSamples;
    self->sequenceNumber = sequenceNumber;
    self->discontinuityFlags = discontinuityFlags;
    *sBufOut = toRef<CMSampleBufferRef>(self);
    return noErr;
}

// The reference is borrowed from the sample buffer; a caller that keeps it longer than the sample
// must retain it.
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr ? nullptr : self->dataBuffer.get();
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr ? nullptr : self->formatDescription.get();
}

// CMIOSampleBufferCreate does not fill this slot.
CFTypeRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr ? nullptr : self->imageBuffer.get();
}

CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr ? 0 : self->numSamples;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr || self->timing.empty() ? kCMTimeInvalid
                                                   : self->timing[0].presentationTimeStamp;
}

CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr || self->timing.empty() ? kCMTimeInvalid
                                                   : self->timing[0].decodeTimeStamp;
}

CMTime CMSampleBufferGetDuration(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    if (self == nullptr || self->timing.empty()) {
        return kCMTimeInvalid;
    }
    // The copy supplies the timescale, flags and epoch of the result; below only the value
    // changes.
    CMTime total = self->timing[0].duration;
    if ((total.flags & kCMTimeFlags_Valid) == 0) {
        return kCMTimeInvalid;
    }
    if (self->timing.size() == 1) {
        // One entry stands for all samples: a duration of 10 and 3 samples give 30.
        total.value *= self->numSamples;
        return total;
    }
    for (size_t i = 1; i < self->timing.size(); ++i) {
        const CMTime& duration = self->timing[i].duration;
        // A sum of values has no meaning across different timescales, so one odd or invalid entry
        // makes the whole duration invalid.
        if ((duration.flags & kCMTimeFlags_Valid) == 0 || duration.timescale != total.timescale) {
            return kCMTimeInvalid;
        }
        total.value += duration.value;
    }
    return total;
}

OSStatus CMSampleBufferGetSampleTimingInfo(CMSampleBufferRef sbuf, CMItemIndex sampleIndex,
                                           CMSampleTimingInfo* timingInfoOut) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    if (self == nullptr || timingInfoOut == nullptr) {
        return kCMPlatformParamErr;
    }
    // Tested before the index, so a buffer without timing reports that whatever index is asked
    // for.
    if (self->timing.empty()) {
        return kCMSampleBufferError_BufferHasNoSampleTimingInfo;
    }
    // The limit is the number of samples, not of entries, because one entry may serve them all.
    if (sampleIndex < 0 || sampleIndex >= self->numSamples) {
        return kCMSampleBufferError_SampleIndexOutOfRange;
    }
    *timingInfoOut = timingOfSample(*self, sampleIndex);
    return noErr;
}

size_t CMSampleBufferGetSampleSize(CMSampleBufferRef sbuf, CMItemIndex sampleIndex) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    if (self == nullptr || self->sizes.empty() || sampleIndex < 0 ||
        sampleIndex >= self->numSamples) {
        return 0;
    }
    // The index is already checked against numSamples; with one entry it no longer matters which
    // sample was asked for.
    return self->sizes.size() == 1 ? self->sizes[0] : self->sizes[static_cast<size_t>(sampleIndex)];
}

size_t CMSampleBufferGetTotalSampleSize(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    if (self == nullptr || self->sizes.empty()) {
        return 0;
    }
    if (self->sizes.size() == 1) {
        // Creation made sure that this product, like the sum below, is no larger than the data
        // buffer, so neither can wrap.
        return self->sizes[0] * static_cast<size_t>(self->numSamples);
    }
    size_t total = 0;
    for (const size_t size : self->sizes) {
        total += size;
    }
    return total;
}

uint64_t CMIOSampleBufferGetSequenceNumber(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr ? 0 : self->sequenceNumber;
}

uint32_t CMIOSampleBufferGetDiscontinuityFlags(CMSampleBufferRef sbuf) {
    const auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    return self == nullptr ? 0 : self->discontinuityFlags;
}

CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sbuf,
                                                   Boolean createIfNecessary) {
    auto* self = as<OpaqueCMSampleBuffer>(sbuf);
    if (self == nullptr) {
        return nullptr;
    }
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the finished array and its dictionaries.
    CFArrayRef current = self->attachments.load(std::memory_order_acquire);
    if (current != nullptr || !createIfNecessary) {
        return current;
    }
    // No lock is held, so several threads may each build an array here; the exchange decides which
    // one is kept.
    CFArrayRef made = makeAttachments(self->numSamples);
    if (made == nullptr) {
        return nullptr;
    }
    // Another thread may have made one meanwhile; the first one stored wins.
    if (!self->attachments.compare_exchange_strong(current, made, std::memory_order_acq_rel)) {
        // The failed exchange has loaded the winner's array into current, so this thread drops its
        // own and returns that one. The strong form matters: a weak exchange may fail without a
        // rival, which would leave current NULL.
        CFRelease(made);
        return current;
    }
    // The creation reference now belongs to the sample buffer, and the caller gets a borrowed
    // pointer.
    return made;
}
