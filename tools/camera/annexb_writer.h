// AnnexBWriter: the coded samples of a camera stream as a raw H.264 byte stream for a player
// (`--annexb -` piped to ffplay): every NAL unit behind a 4-byte start code, the description's
// SPS and PPS in front of each IDR picture and whenever the description changes. Writing starts
// at the first IDR picture; pictures (the black picture) are not written.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/camera/annexb_converter.h"
#include "tools/camera/sample_sink.h"

namespace lumivar {

class AnnexBWriter : public SampleSink {
  public:
    // Writes to fd, which stays the caller's. A closed pipe or another write error ends the
    // writing (without SIGPIPE); error() says why.
    explicit AnnexBWriter(int fd) : fd_(fd) {}

    void consume(CMSampleBufferRef sample) override;

    // Read once the reader has stopped.
    uint64_t framesWritten() const { return framesWritten_; }
    const std::optional<std::string>& error() const { return error_; }
    // Whether writing has ended on an error (any thread).
    bool failed() const { return failed_.load(); }

  private:
    // Writes buffer_ whole; keeps the reason when it cannot.
    bool writeBuffer();

    int fd_;
    AnnexBConverter converter_;
    uint64_t framesWritten_ = 0;
    std::optional<std::string> error_;
    std::atomic<bool> failed_{false};
    std::vector<uint8_t> buffer_;
};

}  // namespace lumivar
