/*
 * Implements pixel buffers as counted objects that own one zeroed, aligned block of memory holding
 * one or two planes. Creation validates the arguments, computes the plane layout, allocates the
 * block and moves both into the object, after which size, format and layout never change. The
 * getters resolve the reference by type first and answer 0 or NULL for anything that is not a
 * pixel buffer. Locking only counts; the addresses are the same whether or not a lock is held.
 */
#include "platform/frameworks/pixel_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/frameworks/internal/constant_string.h"
#include "platform/frameworks/internal/object.h"

using lumivar::platform::as;
using lumivar::platform::constantString;
using lumivar::platform::make;
using lumivar::platform::toRef;

const CFStringRef kCVPixelBufferCGImageCompatibilityKey = constantString("CGImageCompatibility");
const CFStringRef kCVPixelBufferCGBitmapContextCompatibilityKey =
    constantString("CGBitmapContextCompatibility");

namespace {

// Used both as the alignment of the block and as the multiple for row lengths. It must stay a
// power of two to be valid for the allocation.
constexpr size_t kRowAlignment = 64;

// The offset is in bytes from the start of the block. Width and height count samples of this
// plane, so a chroma plane's width counts Cb, Cr pairs of two bytes each.
struct Plane {
    size_t offset;
    size_t width;
    size_t height;
    size_t bytesPerRow;
};

// Memory from std::aligned_alloc must go back through std::free; the default deleter would call
// delete on it.
struct FreeMemory {
    void operator()(uint8_t* memory) const { std::free(memory); }
};

// Rounds up to a multiple of 64. A packed row of 960 pixels is 3840 bytes and stays so, while 961
// pixels need 3844 bytes and get 3904.
size_t alignedRow(size_t bytes) {
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

bool isPackedFormat(OSType format) {
    return format == kCVPixelFormatType_32ARGB || format == kCVPixelFormatType_32BGRA;
}

bool isBiPlanarFormat(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
}

// The planes of a supported format; one entry for packed formats.
std::vector<Plane> layout(OSType format, size_t width, size_t height) {
    // Every format that is not packed is laid out as bi-planar below, so callers must have
    // rejected other formats already.
    if (isPackedFormat(format)) {
        return {Plane{0, width, height, alignedRow(width * 4)}};
    }
    // 4:2:0: one chroma pair (Cb, Cr) for every 2 x 2 luma samples, rounded up at odd edges.
    const Plane luma{0, width, height, alignedRow(width)};
    // For a 5 x 3 picture the chroma plane is 3 x 2. Its rows take 6 bytes, padded to 64, and it
    // starts at 64 * 3 = 192, right after the luma rows.
    const size_t chromaWidth = (width + 1) / 2;
    const Plane chroma{luma.bytesPerRow * height, chromaWidth, (height + 1) / 2,
                       alignedRow(chromaWidth * 2)};
    return {luma, chroma};
}

}  // namespace

// All members except the lock count are const, so they can be read from several threads without
// locking. The pixels behind the memory pointer stay writable.
struct OpaqueCVBuffer final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kPixelBufferTypeID;

    OpaqueCVBuffer(size_t w, size_t h, OSType format, std::vector<Plane> planeLayout,
                   std::unique_ptr<uint8_t, FreeMemory> bytes, size_t size)
        : Object(kTypeID),
          width(w),
          height(h),
          pixelFormat(format),
          planes(std::move(planeLayout)),
          memory(std::move(bytes)),
          dataSize(size) {}

    // The pointer refers into the planes of this object and is valid only as long as the buffer
    // lives.
    const Plane* plane(size_t index) const {
        return index < planes.size() ? &planes[index] : nullptr;
    }

    const size_t width;
    const size_t height;
    const OSType pixelFormat;
    const std::vector<Plane> planes;  // one for packed formats
    const std::unique_ptr<uint8_t, FreeMemory> memory;
    const size_t dataSize;
    std::atomic<int> locks{0};
};

namespace {

// Gives nullptr for NULL and for objects of another type, which is where the fallback values of
// the getters come from.
OpaqueCVBuffer* bufferOf(CVPixelBufferRef buffer) {
    return as<OpaqueCVBuffer>(buffer);
}

}  // namespace

CFTypeID CVPixelBufferGetTypeID(void) {
    return OpaqueCVBuffer::kTypeID;
}

CVReturn CVPixelBufferCreate(CFAllocatorRef /*allocator*/, size_t width, size_t height,
                             OSType pixelFormatType, CFDictionaryRef pixelBufferAttributes,
                             CVPixelBufferRef* pixelBufferOut) {
    if (pixelBufferOut == nullptr) {
        return kCVReturnInvalidArgument;
    }
    *pixelBufferOut = nullptr;
    // The upper limit also keeps the casts to int32_t in format descriptions in range.
    if (width == 0 || height == 0 || width > kCVPixelBufferMaximumDimension ||
        height > kCVPixelBufferMaximumDimension) {
        return kCVReturnInvalidSize;
    }
    if (!isPackedFormat(pixelFormatType) && !isBiPlanarFormat(pixelFormatType)) {
        return kCVReturnInvalidPixelFormat;
    }
    // Only the type of the attributes is checked; their entries have no effect on the buffer.
    if (pixelBufferAttributes != nullptr &&
        CFGetTypeID(pixelBufferAttributes) != CFDictionaryGetTypeID()) {
        return kCVReturnInvalidPixelBufferAttributes;
    }
    try {
        std::vector<Plane> planes = layout(pixelFormatType, width, height);
        const Plane& last = planes.back();
        // Planes lie back to back, so the end of the last one is the size of the block. A
        // bi-planar 960 x 720 picture has 691200 luma bytes and 960 * 360 = 345600 chroma bytes,
        // 1036800 in all. This is computed before planes is moved from, as last refers into it.
        const size_t size = last.offset + last.bytesPerRow * last.height;
        // std::aligned_alloc expects a size that is a multiple of the alignment. It is one here,
        // because each row length is a multiple of 64 and so are the plane offsets.
        std::unique_ptr<uint8_t, FreeMemory> memory(
            static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, size)));
        if (!memory) {
            return kCVReturnAllocationFailed;
        }
        std::memset(memory.get(), 0, size);
        // If this fails, the block is still freed, since a unique_ptr owns it at every point.
        auto* buffer = make<OpaqueCVBuffer>(width, height, pixelFormatType, std::move(planes),
                                            std::move(memory), size);
        if (buffer == nullptr) {
            return kCVReturnAllocationFailed;
        }
        *pixelBufferOut = toRef<CVPixelBufferRef>(buffer);
        return kCVReturnSuccess;
    } catch (...) {
        // Building the plane list can throw, and no exception may cross the C interface.
        return kCVReturnAllocationFailed;
    }
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
    CFRetain(buffer);
    return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) {
    CFRelease(buffer);
}

size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
    const auto* b = bufferOf(buffer);
    return b == nullptr ? 0 : b->width;
}

size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
    const auto* b = bufferOf(buffer);
    return b == nullptr ? 0 : b->height;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) {
    const auto* b = bufferOf(buffer);
    return b == nullptr ? 0 : b->pixelFormat;
}

size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) {
    // Plane 0 is the whole picture in packed formats and the luma plane in bi-planar ones.
    return CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) {
    return CVPixelBufferGetBaseAddressOfPlane(buffer, 0);
}

size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer) {
    const auto* b = bufferOf(buffer);
    return b == nullptr ? 0 : b->dataSize;
}

Boolean CVPixelBufferIsPlanar(CVPixelBufferRef buffer) {
    return CVPixelBufferGetPlaneCount(buffer) > 0;
}

size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer) {
    const auto* b = bufferOf(buffer);
    // Packed buffers report 0 planes although they store one entry. The per-plane getters still
    // accept index 0 for them, which the plain row length and address getters rely on.
    return b == nullptr || b->planes.size() == 1 ? 0 : b->planes.size();
}

size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, size_t plane) {
    const auto* b = bufferOf(buffer);
    const Plane* p = b == nullptr ? nullptr : b->plane(plane);
    return p == nullptr ? 0 : p->width;
}

size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, size_t plane) {
    const auto* b = bufferOf(buffer);
    const Plane* p = b == nullptr ? nullptr : b->plane(plane);
    return p == nullptr ? 0 : p->height;
}

size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t plane) {
    const auto* b = bufferOf(buffer);
    const Plane* p = b == nullptr ? nullptr : b->plane(plane);
    return p == nullptr ? 0 : p->bytesPerRow;
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t plane) {
    const auto* b = bufferOf(buffer);
    const Plane* p = b == nullptr ? nullptr : b->plane(plane);
    // The plane can only be found through a valid buffer, so b is not null on this branch. The
    // address holds until the last reference to the buffer is released.
    return p == nullptr ? nullptr : b->memory.get() + p->offset;
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
    auto* b = bufferOf(buffer);
    if (b == nullptr) {
        return kCVReturnInvalidArgument;
    }
    // Locks nest and exclude nobody: each call adds one, whatever the flags, and needs its own
    // unlock.
    b->locks.fetch_add(1, std::memory_order_relaxed);
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
    auto* b = bufferOf(buffer);
    if (b == nullptr) {
        return kCVReturnInvalidArgument;
    }
    int held = b->locks.load(std::memory_order_relaxed);
    // A failed exchange reloads held, so the loop retries with the current count and stops at 0.
    // With one lock and two unlocks at once, one goes from 1 to 0 and the other sees 0.
    while (held > 0 && !b->locks.compare_exchange_weak(held, held - 1, std::memory_order_relaxed)) {
    }
    // After a successful exchange held still has the count from before the decrement, so 0 means
    // that there was no lock to give back.
    return held > 0 ? kCVReturnSuccess : kCVReturnError;
}
