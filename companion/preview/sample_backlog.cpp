#include "companion/preview/sample_backlog.h"

#include <algorithm>
#include <array>

#include "shared/video/nal_unit_type.h"

namespace lumivar {

bool isIdrSample(CMSampleBufferRef sample) {
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    int lengthFieldSize = 0;
    if (format == nullptr ||
        CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr, nullptr,
                                                           &lengthFieldSize) != noErr ||
        lengthFieldSize < 1 || lengthFieldSize > 4) {
        return false;
    }
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
    const size_t length = CMBlockBufferGetDataLength(block);
    // Only each unit's length field and header byte are read, wherever the bytes lie.
    std::array<uint8_t, 5> head{};
    const size_t headSize = static_cast<size_t>(lengthFieldSize) + 1;
    size_t at = 0;
    while (at < length) {
        if (length - at < headSize ||
            CMBlockBufferCopyDataBytes(block, at, headSize, head.data()) != noErr) {
            return false;
        }
        size_t unitLength = 0;
        for (int i = 0; i < lengthFieldSize; ++i) {
            unitLength = (unitLength << 8) | head[static_cast<size_t>(i)];
        }
        at += static_cast<size_t>(lengthFieldSize);
        if (unitLength == 0 || unitLength > length - at) {
            return false;
        }
        if (nalUnitType(head[static_cast<size_t>(lengthFieldSize)]) == kNALUTypeIDRSlice) {
            return true;
        }
        at += unitLength;
    }
    return false;
}

SampleBacklog::SampleBacklog(size_t mostQueued) : mostQueued_(std::max<size_t>(mostQueued, 1)) {}

void SampleBacklog::setMostQueued(size_t mostQueued) {
    mostQueued_ = std::max<size_t>(mostQueued, 1);
}

void SampleBacklog::push(Entry entry) {
    if (awaitingIdr_ && !entry.idr) {
        ++dropped_;
        return;
    }
    awaitingIdr_ = false;
    if (entries_.size() >= mostQueued_) {
        if (entry.idr) {
            dropAll();
        } else {
            // From the latest IDR picture waiting on, the rest still decodes.
            const auto latestIdr = std::find_if(entries_.rbegin(), entries_.rend(),
                                                [](const Entry& waiting) { return waiting.idr; });
            if (latestIdr != entries_.rend()) {
                const auto keepFrom = std::prev(latestIdr.base());
                dropped_ += static_cast<uint64_t>(keepFrom - entries_.begin());
                entries_.erase(entries_.begin(), keepFrom);
            }
            if (entries_.size() >= mostQueued_) {
                dropAll();
                ++dropped_;
                awaitingIdr_ = true;
                return;
            }
        }
    }
    entries_.push_back(std::move(entry));
}

std::optional<SampleBacklog::Entry> SampleBacklog::pop() {
    if (entries_.empty()) {
        return std::nullopt;
    }
    Entry front = std::move(entries_.front());
    entries_.pop_front();
    return front;
}

void SampleBacklog::clear() {
    entries_.clear();
    awaitingIdr_ = false;
}

void SampleBacklog::dropAll() {
    dropped_ += entries_.size();
    entries_.clear();
}

}  // namespace lumivar
