// AnnexBWriter: the coded samples of a camera stream as a raw H.264 byte stream for a player
// (`--annexb -` piped to ffplay): every NAL unit behind a 4-byte start code, the description's
// SPS and PPS in front of each IDR picture and whenever the description changes. Writing starts
// at the first IDR picture; pictures (the black picture) are not written.
//
// A reader that stops reading (a paused player) never holds the writer for long: an access unit
// the reader has not taken within the patience is finished later, and the samples that come
// meanwhile are dropped and counted; after a drop the stream resumes at the next IDR picture, so
// what the reader gets always decodes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/camera/annexb_converter.h"
#include "tools/camera/sample_sink.h"

namespace lumivar {

class AnnexBWriter : public SampleSink {
  public:
    // About three frames of a 30 fps stream: a player busy for a moment loses nothing.
    static constexpr std::chrono::milliseconds kPatience{100};

    // Writes to fd, which stays the caller's. A closed pipe or another write error ends the
    // writing (without SIGPIPE); error() says why.
    explicit AnnexBWriter(int fd, std::chrono::milliseconds patience = kPatience)
        : fd_(fd), patience_(patience) {}

    void consume(CMSampleBufferRef sample) override;

    // Read once the reader has stopped.
    uint64_t framesWritten() const { return framesWritten_; }
    // Coded samples the reader did not take in time.
    uint64_t framesDropped() const { return framesDropped_; }
    const std::optional<std::string>& error() const { return error_; }
    // Whether writing has ended on an error (any thread).
    bool failed() const { return failed_.load(); }

  private:
    // Writes what is left of the current access unit within the patience; true once it is all
    // written. Keeps the reason when the descriptor fails.
    bool drain();
    void drop();

    int fd_;
    std::chrono::milliseconds patience_;
    AnnexBConverter converter_;
    uint64_t framesWritten_ = 0;
    uint64_t framesDropped_ = 0;
    // Samples are dropped until the next IDR picture, which the converter waits for.
    bool resuming_ = false;
    std::optional<std::string> error_;
    std::atomic<bool> failed_{false};
    std::vector<uint8_t> buffer_;  // the current access unit
    size_t buffered_ = 0;          // of which this much is written
};

}  // namespace lumivar
