// Tests: GStreamer's pipewiresrc as a real PipeWire client of a camera node, run as
// gst-launch-1.0 under timeout (a consumer whose format is not offered gets an error, yet
// gst-launch-1.0 ends only at pipewiresrc's own 30 s deadline) with a caps filter (without one
// the session manager never links it), handing what it receives to the test on a pipe. And
// pw-dump's view of the nodes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"

namespace lumivar::testing {

struct ReceivedFrame {
    std::string bytes;
    std::chrono::steady_clock::time_point arrival;
};

class PipeWireConsumer {
  public:
    // Streams from the node named target (node.name or object.serial) in the format caps gives
    // ("video/x-raw,format=I420,width=640,height=480") into sink (by default standard output, for
    // nextFrame and readAll); with buffers above 0 it ends after that many, else it streams until
    // stopped. It gives up after seconds.
    PipeWireConsumer(const std::vector<std::string>& environment, const std::string& target,
                     const std::string& caps, int buffers, int seconds,
                     const std::vector<std::string>& sink = {"fdsink", "fd=1"});
    // Stops it with SIGTERM, which timeout hands on: a SIGKILL would leave the consumer running.
    ~PipeWireConsumer();
    PipeWireConsumer(const PipeWireConsumer&) = delete;
    PipeWireConsumer& operator=(const PipeWireConsumer&) = delete;

    // The next frameSize bytes with the time the last of them arrived; nullopt at the end of the
    // stream or the deadline.
    std::optional<ReceivedFrame> nextFrame(size_t frameSize, std::chrono::milliseconds timeout);
    // What has arrived since the last read, waiting up to timeout for something; nullopt at the
    // end of the stream or the deadline.
    std::optional<std::string> readSome(std::chrono::milliseconds timeout);
    // Everything until the consumer ends (an H.264 stream, say).
    std::string readAll(std::chrono::milliseconds timeout);
    // gst-launch-1.0's exit status; nullopt at the deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void stop();

  private:
    // Appends what the consumer writes next; false at its end or after timeout.
    bool receive(std::chrono::milliseconds timeout);

    ChildProcess process_;
    std::string pending_;
};

// The consumer's programs that this machine lacks, each with the Debian package that has it;
// empty when all are there.
[[nodiscard]] std::vector<std::string> missingConsumerPrograms();

// pw-dump's objects; a discarded value when it fails.
nlohmann::json dumpPipeWire(const std::vector<std::string>& environment);
// The properties ("info" / "props") of the first Video/Source node whose node.description is
// description; nullopt when there is none.
std::optional<nlohmann::json> findVideoSource(const nlohmann::json& objects,
                                              const std::string& description);
// The same node's EnumFormat parameters.
nlohmann::json enumFormats(const nlohmann::json& objects, const std::string& description);

}  // namespace lumivar::testing
