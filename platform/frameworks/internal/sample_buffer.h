// The sample buffer object as seen from inside platform/, for the sources that create sample
// buffers of other kinds (buffers that carry an image, for example).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/internal/object.h"
#include "platform/frameworks/sample_buffer.h"

// The creating call fills the fields before it hands the reference out; after that they are
// only read, except the attachments, which are made once on demand.
struct OpaqueCMSampleBuffer final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kSampleBufferTypeID;

    OpaqueCMSampleBuffer() : Object(kTypeID) {}
    ~OpaqueCMSampleBuffer() override { CFRelease(attachments.load(std::memory_order_acquire)); }

    lumivar::CFRef<CMBlockBufferRef> dataBuffer;  // empty for image buffers
    lumivar::CFRef<CMFormatDescriptionRef> formatDescription;
    lumivar::CFRef<CFTypeRef> imageBuffer;  // empty for compressed samples
    CMItemCount numSamples = 0;
    std::vector<CMSampleTimingInfo> timing;  // empty, one entry for all samples, or one each
    std::vector<size_t> sizes;               // empty, one entry for all samples, or one each
    uint64_t sequenceNumber = 0;
    uint32_t discontinuityFlags = kCMIOSampleBufferNoDiscontinuities;
    std::atomic<CFArrayRef> attachments{nullptr};  // owned; made by the first request
};
