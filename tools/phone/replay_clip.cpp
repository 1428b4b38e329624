/*
 * Turns an H.264 Annex B stream into access units and reads the picture size from the first of
 * them. loadReplayClip checks and reads a file, then passes its bytes to splitIntoAccessUnits,
 * which runs a Splitter once over them. The Splitter gathers units until one arrives that begins a
 * new picture, then has its repeater build the finished access unit. pictureSize works on the
 * resulting clip, not on the file.
 */
#include "tools/phone/replay_clip.h"

#include <fstream>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/format_description.h"

#include "shared/video/annex_b.h"
#include "shared/video/nal_unit_type.h"
#include "shared/video/parameter_set_repeater.h"

namespace lumivar::phone {

namespace {

// Files larger than this are refused rather than read into memory.
constexpr std::streamoff maxClipBytes = 1LL << 30;

// Holds only a view of the stream, so the bytes must outlive it. Good for one run, since run()
// moves the clip out.
class Splitter {
  public:
    explicit Splitter(std::span<const uint8_t> stream) : stream_(stream) {}

    ReplayClip run() {
        for (const AnnexBUnit& unit : splitAnnexB(stream_)) {
            take(unit);
        }
        // The last picture has no following unit to trigger its cut.
        flush();
        return std::move(clip_);
    }

  private:
    void take(const AnnexBUnit& unit) {
        // Without a slice in hand nothing is cut, so SPS, PPS, SEI and the slice after them stay
        // in one group.
        if (hasSlice_ && startsAccessUnit(unit)) {
            flush();
        }
        units_.push_back(unit);
        hasSlice_ = hasSlice_ || isSliceType(unit.type);
    }

    bool startsAccessUnit(const AnnexBUnit& unit) const {
        switch (unit.type) {
            case kNALUTypeAUD:
            case kNALUTypeSPS:
            case kNALUTypePPS:
            case kNALUTypeSEI:
                return true;
            default:
                break;
        }
        // first_mb_in_slice is ue(v): a leading 1 bit means the value 0, a new picture.
        const std::span<const uint8_t> bytes = unit.bytesIn(stream_);
        // bytes[0] is the NAL unit header, so the slice header begins at bytes[1]. 0x9A (1001
        // 1010) has the top bit set and starts a picture; 0x1A (0001 1010) does not and continues
        // one.
        return isSliceType(unit.type) && bytes.size() > 1 && (bytes[1] & 0x80) != 0;
    }

    void flush() {
        // Only the final flush can come without a slice, for instance when parameter sets end the
        // stream; such a group is dropped.
        if (hasSlice_) {
            std::vector<uint8_t> accessUnit = repeater_.accessUnit(stream_, units_);
            if (!accessUnit.empty()) {
                clip_.accessUnits.push_back(std::move(accessUnit));
            }
        }
        units_.clear();
        hasSlice_ = false;
    }

    std::span<const uint8_t> stream_;
    ParameterSetRepeater repeater_;
    std::vector<AnnexBUnit> units_;  // of the access unit being gathered
    bool hasSlice_ = false;
    ReplayClip clip_;
};

}  // namespace

ReplayClip splitIntoAccessUnits(std::span<const uint8_t> stream) {
    return Splitter(stream).run();
}

Expected<std::shared_ptr<const ReplayClip>> loadReplayClip(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return Unexpected("cannot open " + path);
    }
    // The file was opened at its end, so the position is its size; a failed tellg gives -1.
    const std::streamoff size = file.tellg();
    if (size < 0 || size > maxClipBytes) {
        return Unexpected(path + " is not a readable clip of at most 1 GiB");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return Unexpected("cannot read " + path);
    }
    auto clip = std::make_shared<ReplayClip>(splitIntoAccessUnits(bytes));
    if (clip->accessUnits.empty()) {
        return Unexpected(path + " holds no H.264 access unit with SPS and PPS");
    }
    return clip;
}

std::optional<ClipPictureSize> pictureSize(const ReplayClip& clip) {
    if (clip.accessUnits.empty()) {
        return std::nullopt;
    }
    const std::span<const uint8_t> first(clip.accessUnits.front());
    std::optional<std::span<const uint8_t>> sps;
    std::optional<std::span<const uint8_t>> pps;
    for (const AnnexBUnit& unit : splitAnnexB(first)) {
        if (unit.type == kNALUTypeSPS && !sps) {
            sps = unit.bytesIn(first);
        } else if (unit.type == kNALUTypePPS && !pps) {
            pps = unit.bytesIn(first);
        }
    }
    if (!sps || !pps) {
        return std::nullopt;
    }
    const uint8_t* sets[] = {sps->data(), pps->data()};
    const size_t sizes[] = {sps->size(), pps->size()};
    CFRef<CMFormatDescriptionRef> description;
    // The 4 is the size of the NAL length prefix the description announces; it has no bearing on
    // the dimensions read below.
    if (CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 2, sets, sizes, 4,
                                                            description.out()) != noErr) {
        return std::nullopt;
    }
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description.get());
    return ClipPictureSize{size.width, size.height};
}

}  // namespace lumivar::phone
