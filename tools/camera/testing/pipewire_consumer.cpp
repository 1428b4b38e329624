/*
 * Runs gst-launch-1.0 as a child process, hands out what it writes as frames, chunks or one
 * string, and looks up a camera node in pw-dump's JSON. Bytes pass from the child through receive
 * into pending_, which nextFrame and readSome take from, so the two can be mixed without losing
 * data. The child starts in the constructor and is terminated by stop or the destructor.
 * findVideoSource and enumFormats share one search, so with the same dump and description they
 * answer for the same node.
 */
#include "tools/camera/testing/pipewire_consumer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace lumivar::testing {

using namespace std::chrono_literals;

namespace {

// The constructor starts timeout, so its duration comes first and the command it runs follows.
// Buffers 10 and seconds 60 give: 60 gst-launch-1.0 -q pipewiresrc target-object=...
// num-buffers=10 ! caps ! sink. The -q keeps progress messages off standard output, where they
// would mix with the frame bytes of fdsink.
std::vector<std::string> consumerArgs(const std::string& target, const std::string& caps,
                                      int buffers, int seconds,
                                      const std::vector<std::string>& sink) {
    std::vector<std::string> args = {std::to_string(seconds), "gst-launch-1.0", "-q", "pipewiresrc",
                                     "target-object=" + target};
    // num-buffers is a property of pipewiresrc, so it has to stand before the first "!". At 0 or
    // below it is left out and the source sets itself no limit.
    if (buffers > 0) {
        args.push_back("num-buffers=" + std::to_string(buffers));
    }
    args.insert(args.end(), {"!", caps, "!"});
    args.insert(args.end(), sink.begin(), sink.end());
    return args;
}

// Walks PATH without running anything. An unset PATH reads as an empty one, so the program counts
// as missing.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // With an error_code, a folder or file that does not exist yields a status that fails the
        // test below instead of throwing. Links are followed, so a link to an executable counts.
        std::error_code error;
        const auto status = std::filesystem::status(std::filesystem::path(folder) / program, error);
        if (!folder.empty() && std::filesystem::is_regular_file(status) &&
            (status.permissions() &
             (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
              std::filesystem::perms::others_exec)) != std::filesystem::perms::none) {
            return true;
        }
    }
    return false;
}

// The node object itself, or null.
const nlohmann::json* videoSource(const nlohmann::json& objects, const std::string& description) {
    // A failed dump arrives as a discarded value, which is no array, and so ends as "no such
    // node".
    if (!objects.is_array()) {
        return nullptr;
    }
    // Iterates by reference because the address of the match is returned: it points into objects
    // and is valid only as long as the caller's dump. Both callers copy what they need out of it.
    for (const auto& object : objects) {
        // An object without /info/props gets an empty object here, so the comparisons below see ""
        // and pass over it.
        const auto props =
            object.value(nlohmann::json::json_pointer("/info/props"), nlohmann::json::object());
        if (object.value("type", "") == "PipeWire:Interface:Node" &&
            props.value("media.class", "") == "Video/Source" &&
            props.value("node.description", "") == description) {
            return &object;
        }
    }
    return nullptr;
}

}  // namespace

PipeWireConsumer::PipeWireConsumer(const std::vector<std::string>& environment,
                                   const std::string& target, const std::string& caps, int buffers,
                                   int seconds, const std::vector<std::string>& sink)
    : process_("timeout", consumerArgs(target, caps, buffers, seconds, sink), environment) {}

PipeWireConsumer::~PipeWireConsumer() {
    process_.terminate();
}

// frameSize must be the exact size of one picture, for I420 at 320x240 that is 320 * 240 * 3 / 2 =
// 115200 bytes, or later frames are cut at the wrong place. On nullopt a partial frame stays in
// pending_, and the next call goes on from there.
std::optional<ReceivedFrame> PipeWireConsumer::nextFrame(size_t frameSize,
                                                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.size() < frameSize) {
        // Worked out anew each round, so that all the pieces of a frame share one deadline. Less
        // than a millisecond left truncates to 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !receive(left)) {
            return std::nullopt;
        }
    }
    ReceivedFrame frame{pending_.substr(0, frameSize), std::chrono::steady_clock::now()};
    // Bytes past the frame belong to the next one: with 120000 pending and a frame of 115200, 4800
    // stay.
    pending_.erase(0, frameSize);
    return frame;
}

std::optional<std::string> PipeWireConsumer::readSome(std::chrono::milliseconds timeout) {
    if (pending_.empty() && !receive(timeout)) {
        return std::nullopt;
    }
    return std::exchange(pending_, {});
}

bool PipeWireConsumer::receive(std::chrono::milliseconds timeout) {
    // Short reads, so that a frame's arrival is known to within one of them.
    constexpr auto kSlice = 5ms;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The body runs before the deadline is tested, so even a timeout of 0 gets one read.
    do {
        const std::string bytes = process_.readBytes(kSlice);
        if (!bytes.empty()) {
            pending_ += bytes;
            return true;
        }
        // Asked only after an empty read. The child may have written between that read and its
        // exit, hence one more read before the stream counts as ended.
        if (process_.wait(0ms)) {
            // What it wrote just before it ended.
            const std::string last = process_.readBytes(kSlice);
            pending_ += last;
            return !last.empty();
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Bytes that nextFrame received but did not hand out come first, so a test that has read its
// frames sees surplus data here.
std::string PipeWireConsumer::readAll(std::chrono::milliseconds timeout) {
    return pending_ + process_.readBytes(timeout);
}

std::optional<int> PipeWireConsumer::wait(std::chrono::milliseconds timeout) {
    return process_.wait(timeout);
}

void PipeWireConsumer::stop() {
    process_.terminate();
}

std::vector<std::string> missingConsumerPrograms() {
    std::vector<std::string> missing;
    for (const char* program : {"gst-launch-1.0", "gst-inspect-1.0"}) {
        if (!onPath(program)) {
            missing.push_back(std::string(program) + " (gstreamer1.0-tools)");
        }
    }
    if (!onPath("pw-dump")) {
        missing.emplace_back("pw-dump (pipewire-bin)");
    }
    if (!onPath("pw-v4l2")) {
        missing.emplace_back("pw-v4l2 (pipewire-v4l2)");
    }
    if (!onPath("ffmpeg")) {
        missing.emplace_back("ffmpeg (ffmpeg)");
    }
    // Asking for the plugin takes gst-inspect-1.0 itself, so this runs only once the programs have
    // been found.
    if (missing.empty()) {
        ChildProcess inspect("gst-inspect-1.0", {"pipewiresrc"});
        // Output is drained before the wait, since a child blocked on a full pipe would not exit.
        inspect.readAll(30s);
        // A nonzero status and a wait that ran out (nullopt) both count as a missing plugin.
        if (inspect.wait(30s) != std::optional<int>(0)) {
            missing.emplace_back("GStreamer's pipewiresrc (gstreamer1.0-pipewire)");
        }
    }
    return missing;
}

nlohmann::json dumpPipeWire(const std::vector<std::string>& environment) {
    ChildProcess dump("pw-dump", {"--no-colors"}, environment);
    const std::string text = dump.readAll(10s);
    // The false turns exceptions off: empty or cut-off text gives a discarded value, which the
    // lookups treat as no nodes.
    return nlohmann::json::parse(text, nullptr, false);
}

std::optional<nlohmann::json> findVideoSource(const nlohmann::json& objects,
                                              const std::string& description) {
    const nlohmann::json* node = videoSource(objects, description);
    if (node == nullptr) {
        return std::nullopt;
    }
    // Indexing a const object needs the keys to exist; videoSource matched on values inside
    // /info/props, so they do.
    return (*node)["info"]["props"];
}

// An empty array stands both for no such node and for a node without EnumFormat parameters.
nlohmann::json enumFormats(const nlohmann::json& objects, const std::string& description) {
    const nlohmann::json* node = videoSource(objects, description);
    if (node == nullptr) {
        return nlohmann::json::array();
    }
    return node->value(nlohmann::json::json_pointer("/info/params/EnumFormat"),
                       nlohmann::json::array());
}

}  // namespace lumivar::testing
