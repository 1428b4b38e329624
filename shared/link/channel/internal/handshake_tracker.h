// HandshakeTracker: when the link's handshake is complete. It is complete once the first attempt
// on every peer known at connect has ended (every configured network endpoint, the listing of the
// phones attached through usbmuxd, and each phone that listing found), or when the time limit
// cuts the wait short. The tracker holds no clock: its owner calls expire() when the limit passes.
#pragma once

#include <compare>
#include <set>
#include <string>
#include <utility>

namespace lumivar {

// One thing the handshake waits for.
struct AttemptKey {
    enum class Kind {
        networkPeer,  // id: the endpoint text
        usbListing,   // the phones attached at start, as usbmuxd lists them; no id
        usbPhone,     // id: the phone's UDID
    };
    Kind kind = Kind::networkPeer;
    std::string id;

    static AttemptKey networkPeer(std::string endpoint) {
        return {Kind::networkPeer, std::move(endpoint)};
    }
    static AttemptKey usbListing() { return {Kind::usbListing, {}}; }
    static AttemptKey usbPhone(std::string udid) { return {Kind::usbPhone, std::move(udid)}; }

    auto operator<=>(const AttemptKey&) const = default;
};

class HandshakeTracker {
  public:
    // The handshake waits for the first attempt on key, unless that attempt has already ended or
    // the handshake is complete.
    void expect(const AttemptKey& key);
    // Every peer known at connect has been expected. True when that completes the handshake
    // (nothing is waited for).
    [[nodiscard]] bool startWaiting();
    // The first attempt on key has ended (later calls for it change nothing). True when this
    // completes the handshake.
    [[nodiscard]] bool attemptEnded(const AttemptKey& key);
    // The time limit has passed. True when this completes the handshake: some first attempt was
    // still running.
    [[nodiscard]] bool expire();

    [[nodiscard]] bool complete() const { return complete_; }

  private:
    bool completeIfNothingPending();
    void finish();

    bool waiting_ = false;
    bool complete_ = false;
    std::set<AttemptKey> pending_;
    std::set<AttemptKey> ended_;
};

}  // namespace lumivar
