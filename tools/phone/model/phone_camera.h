// Where a phone's pictures come from, as the phone model sees it: streams keyed by picture size
// and rate that connections join and leave, and a way to ask for an IDR picture when a
// connection joins mid-stream or lost frames. The simulator's encoded test picture and the
// browser page's camera both stand behind it. Used on the network thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumivar::phone {

struct StreamKey {
    int64_t width = 0;  // 0 x 0 for a replayed clip, whose pictures have their own size
    int64_t height = 0;
    double fps = 30.0;

    auto operator<=>(const StreamKey&) const = default;
};

struct VideoFrame {
    std::shared_ptr<const std::vector<uint8_t>> accessUnit;
    bool isKeyframe = false;  // its slice belongs to an IDR picture
};

class PhoneCamera {
  public:
    using Receiver = std::function<void(const VideoFrame&)>;

    virtual ~PhoneCamera() = default;
    // Moves the subscriber to the stream for key (starting it if needed) and asks that stream
    // for a keyframe, since the subscriber joins mid-stream.
    virtual void subscribe(uint64_t subscriber, const StreamKey& key, Receiver receiver) = 0;
    // Leaves whatever stream it was on; nothing when it was on none.
    virtual void unsubscribe(uint64_t subscriber) = 0;
    virtual void requestKeyframe(uint64_t subscriber) = 0;
};

}  // namespace lumivar::phone
