// The browser-phone benchmark's page: the page stand-in of tools/web_phone/testing, paired with a
// running lumivar-web-phone and its WebSocket open, speaking what page/phone.js sends: on open
// the camera's settings at the clip's size, then, while the service's last state message asks
// for video, the clip's access units at 30 fps, each as one frame of the link in one binary
// message, starting again from the clip's first (IDR) picture whenever a state message asks for
// video, as phone.js makes its next picture a key frame then. Each frame's send time, taken on
// the page's thread just before the message is handed to the WebSocket, goes into the send
// table by its number in the clip, as the camera-service benchmark's phone does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/serve_clip.h"
#include "bench/serve_phone.h"
#include "platform/system/expected.h"
#include "tools/web_phone/testing/page_client.h"

namespace lumivar::bench {

// The clip's number of every frame sent, by its sequence (from 1), so that a consumer's frames
// can be put side by side with another path's frames of the same picture. Thread-safe.
class SentNumbers {
  public:
    void add(uint64_t sequence, int number);
    [[nodiscard]] std::optional<int> numberOf(uint64_t sequence) const;

  private:
    mutable std::mutex mutex_;
    std::vector<int> numbers_;  // [sequence - 1]; -1 where none was said
};

class WebPagePhone {
  public:
    // Pairs with the one-time token, opens the page's WebSocket on webPort and starts; why not
    // when the service refuses or does not answer. The clip is borrowed for the page's life.
    [[nodiscard]] static Expected<std::unique_ptr<WebPagePhone>> open(uint16_t webPort,
                                                                      const std::string& oneTime,
                                                                      const ServeClip& clip);
    // Closes the WebSocket and stops both threads.
    ~WebPagePhone();
    WebPagePhone(const WebPagePhone&) = delete;
    WebPagePhone& operator=(const WebPagePhone&) = delete;

    [[nodiscard]] const SendTable& sends() const { return sends_; }
    [[nodiscard]] const SentNumbers& numbers() const { return numbers_; }
    // Messages handed to the WebSocket so far.
    [[nodiscard]] uint64_t framesSent() const { return sent_.load(); }
    // Frames not sent because more than phone.js allows was still waiting in the socket.
    [[nodiscard]] uint64_t framesDropped() const { return dropped_.load(); }
    // State messages that asked for video, each of which started the clip again at its first
    // (IDR) picture.
    [[nodiscard]] uint64_t keyFramesAsked() const { return keyFramesAsked_.load(); }
    // True once the service's last state message asks for video, within timeout.
    [[nodiscard]] bool awaitWanted(std::chrono::milliseconds timeout) const;
    // Why the WebSocket ended; empty while it is open.
    [[nodiscard]] std::string ended() const;

  private:
    WebPagePhone(std::unique_ptr<webphone::testing::PageClient> page, const ServeClip& clip);
    void readNext();
    void paceLoop();
    void sendFrame();  // page thread
    void writeNext();  // page thread
    void end(const std::string& why);

    std::unique_ptr<webphone::testing::PageClient> page_;
    // The clip's frames as the page's messages, made once.
    std::vector<std::string> messages_;
    SendTable sends_;
    SentNumbers numbers_;
    boost::beast::flat_buffer buffer_;  // page thread
    std::deque<size_t> queue_;          // page thread: messages handed over, not yet written
    size_t queuedBytes_ = 0;            // page thread
    bool writing_ = false;              // page thread
    int next_ = 0;                      // page thread: the clip's next frame
    uint64_t sequence_ = 0;             // page thread
    std::atomic<bool> wanted_{false};
    std::atomic<bool> restart_{false};  // start again from the clip's first picture
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> keyFramesAsked_{0};
    mutable std::mutex mutex_;
    std::string ended_;
    std::thread io_;
    std::thread pacer_;
};

}  // namespace lumivar::bench
