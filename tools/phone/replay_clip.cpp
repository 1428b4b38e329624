#include "tools/phone/replay_clip.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "tools/phone/annex_b.h"

namespace lumivar::phone {

namespace {

constexpr uint8_t nonIdrSlice = 1;
constexpr uint8_t idrSlice = 5;
constexpr uint8_t sei = 6;
constexpr uint8_t sps = 7;
constexpr uint8_t pps = 8;
constexpr uint8_t delimiter = 9;

// Files larger than this are refused rather than read into memory.
constexpr std::streamoff maxClipBytes = 1LL << 30;

bool isSlice(uint8_t type) {
    return type == nonIdrSlice || type == idrSlice;
}

class Splitter {
  public:
    explicit Splitter(std::span<const uint8_t> stream) : stream_(stream) {}

    ReplayClip run() {
        for (const NalUnitSpan& unit : findNalUnits(stream_)) {
            take(unit);
        }
        flush();
        return std::move(clip_);
    }

  private:
    void take(const NalUnitSpan& unit) {
        const auto bytes = stream_.subspan(unit.offset, unit.size);
        if (hasSlice_ && startsAccessUnit(unit.type, bytes)) {
            flush();
        }
        switch (unit.type) {
            case sps:
                sps_ = bytes;
                return;
            case pps:
                pps_ = bytes;
                return;
            case delimiter:
                return;  // a delimiter would have to come first; the parameter sets do instead
            default:
                body_.push_back(bytes);
                hasSlice_ = hasSlice_ || isSlice(unit.type);
        }
    }

    static bool startsAccessUnit(uint8_t type, std::span<const uint8_t> bytes) {
        if (type == delimiter || type == sps || type == pps || type == sei) {
            return true;
        }
        // first_mb_in_slice is ue(v): a leading 1 bit means the value 0, a new picture.
        return isSlice(type) && bytes.size() > 1 && (bytes[1] & 0x80) != 0;
    }

    void flush() {
        if (hasSlice_ && sps_ && pps_) {
            std::vector<uint8_t> unit;
            appendWithLongStartCode(unit, *sps_);
            appendWithLongStartCode(unit, *pps_);
            for (const auto& bytes : body_) {
                appendWithLongStartCode(unit, bytes);
            }
            clip_.accessUnits.push_back(std::move(unit));
        }
        body_.clear();
        hasSlice_ = false;
    }

    std::span<const uint8_t> stream_;
    std::optional<std::span<const uint8_t>> sps_;
    std::optional<std::span<const uint8_t>> pps_;
    std::vector<std::span<const uint8_t>> body_;
    bool hasSlice_ = false;
    ReplayClip clip_;
};

}  // namespace

ReplayClip splitIntoAccessUnits(std::span<const uint8_t> stream) {
    return Splitter(stream).run();
}

std::shared_ptr<const ReplayClip> loadReplayClip(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot open " + path;
        return nullptr;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || size > maxClipBytes) {
        error = path + " is not a readable clip of at most 1 GiB";
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return nullptr;
    }
    auto clip = std::make_shared<ReplayClip>(splitIntoAccessUnits(bytes));
    if (clip->accessUnits.empty()) {
        error = path + " holds no H.264 access unit with SPS and PPS";
        return nullptr;
    }
    return clip;
}

}  // namespace lumivar::phone
