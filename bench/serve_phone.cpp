/*
 * Plays a clip at 30 fps to a connected computer, a pipe or a callback, with one thread that
 * accepts, one that sends and one reader for each connection. A new connection is told the
 * settings first; its reader then turns state messages into an atomic flag, and the sender picks
 * the first connection whose flag is set. mutex_ guards the clip, the target and the connection
 * list and is released before anything is written, so a stalled peer does not block the setters. A
 * lock in each connection keeps messages whole.
 */
#include "bench/serve_phone.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "shared/link/channel/frame_header.h"
#include "shared/link/channel/frame_reader.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar::bench {
namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A pipe takes no sendmsg; the reader's end going away ends the write with EPIPE (the benchmark
// ignores SIGPIPE).
bool writePipe(int fd, std::span<const uint8_t> bytes) {
    // A pipe may take only part of the bytes, so the rest is offered again until nothing is left.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

// Only a view: text must outlive its use. A temporary passed within the same call expression does.
std::span<const uint8_t> asBytes(const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool sendMessage(int fd, uint32_t type, std::span<const uint8_t> payload) {
    const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
    return writeAll(fd, header, payload);
}

}  // namespace

// Each send overwrites the one a clip length earlier, so a frame recognised later than that is
// matched to the newer send. A number outside the clip throws.
void SendTable::record(int number, uint64_t sequence, int64_t sentNanos) {
    std::lock_guard lock(mutex_);
    sends_.at(static_cast<size_t>(number)) = {sequence, sentNanos};
}

// A sequence of 0 means that this frame has not been sent yet.
FrameSend SendTable::latest(int number) const {
    std::lock_guard lock(mutex_);
    return sends_.at(static_cast<size_t>(number));
}

// One computer's connection: its socket and the thread that reads what the computer says.
struct ServePhone::Connection {
    UniqueFd fd;
    std::mutex writing;  // one message at a time: video from the sender, settings from setClip
    std::thread reader;
    // Written by the reader and read by the sender under a different lock or none, hence atomic.
    std::atomic<bool> transmitting{false};
    std::atomic<bool> open{true};

    void read() {
        // Lives across receives, since one chunk may end in the middle of a message or hold
        // several.
        FrameReader frames;
        std::array<uint8_t, 4096> chunk{};
        for (;;) {
            const ssize_t got = ::recv(fd.get(), chunk.data(), chunk.size(), 0);
            // Zero is the peer's close and a negative value an error; the destructor's shutdown
            // also ends the loop here.
            if (got <= 0) {
                break;
            }
            const auto failed =
                frames.feed(std::span(chunk.data(), static_cast<size_t>(got)), [&](Frame&& frame) {
                    if (frame.type != rawValue(MessageType::state)) {
                        return;
                    }
                    // A state that does not decode leaves the last wish for video standing.
                    if (auto state = decodeState(frame.payload)) {
                        transmitting = state->isTransmittingVideo;
                    }
                });
            if (failed) {
                break;
            }
        }
        // The connection stays in the list after it closes; clearing the flag makes transmitting
        // pass over it.
        transmitting = false;
        open = false;
    }
};

std::unique_ptr<ServePhone> ServePhone::open(const ServeClip& clip) {
    auto listener = LoopbackListener::open();
    if (!listener) {
        return nullptr;
    }
    return std::unique_ptr<ServePhone>(new ServePhone(clip, std::move(*listener)));
}

ServePhone::ServePhone(const ServeClip& clip, LoopbackListener listener)
    : clip_(&clip), listener_(std::move(listener)) {
    acceptor_ = std::thread([this] { acceptLoop(); });
    sender_ = std::thread([this] { sendLoop(); });
}

ServePhone::~ServePhone() {
    // Both loops look at this flag between steps. Once they are joined nothing adds to
    // connections_, so it can be walked without the lock; the shutdown then frees each reader from
    // recv, without which its join could wait forever.
    stopping_ = true;
    sender_.join();
    acceptor_.join();
    for (const auto& connection : connections_) {
        connection->fd.shutdownBoth();
        connection->reader.join();
    }
}

// The three values change together under the lock, and sendOne copies them together, so a target
// never meets another's pipe. A frame already under way may still go to the old target after this
// returns.
void ServePhone::sendTo(SendTo target, int pipeFd, FrameCallback callback) {
    std::lock_guard lock(mutex_);
    target_ = target;
    pipeFd_ = pipeFd;
    callback_ = std::move(callback);
}

void ServePhone::observeSends(SendObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool ServePhone::awaitTransmitting(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (transmitting()) {
            return true;
        }
        // Polls, because the readers set a flag and notify nobody. A timeout of zero returns false
        // without looking.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The shared pointer keeps the connection alive for the caller after the lock is released.
std::shared_ptr<ServePhone::Connection> ServePhone::transmitting() const {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) {
        if (connection->transmitting) {
            return connection;
        }
    }
    return nullptr;
}

std::string ServePhone::settingsJSON() const {
    Settings settings;
    settings.name = "Bench phone";
    settings.isCameraAvailable = true;
    settings.isCameraEnabled = true;
    settings.activeFPS = 30;
    // Needed for clip_. The mutex is not recursive, so callers must not hold it.
    std::lock_guard lock(mutex_);
    // One lens with the clip's size, as a phone lists its lenses: the camera describes the
    // phone from its lenses and active resolution before any video flows.
    Camera lens;
    lens.name = "Back Camera";
    lens.position = Camera::positionBack;
    Camera::Format format;
    format.resolution = {clip_->width, clip_->height};
    format.frameRateRange = {1, 30};
    lens.availableFormats = {format};
    settings.availableCameras = {lens};
    settings.setActiveLens(lens);
    settings.setActiveResolution({clip_->width, clip_->height});
    return encodeJSON(settings);
}

void ServePhone::setClip(const ServeClip& clip) {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        clip_ = &clip;
        // A copy, so that the writes below happen without mutex_, which settingsJSON takes as
        // well.
        connections = connections_;
    }
    const std::string json = settingsJSON();
    for (const auto& connection : connections) {
        // Waits for a video message in progress, so the settings go between two messages and not
        // into one.
        std::lock_guard writing(connection->writing);
        (void)sendMessage(connection->fd.get(), rawValue(MessageType::settings), asBytes(json));
    }
}

void ServePhone::acceptLoop() {
    while (!stopping_) {
        UniqueFd fd = listener_.accept(200);
        if (!fd.valid()) {
            continue;
        }
        disableNagle(fd.get());
        // Sent before the connection is listed, so no other thread can write to it yet and the
        // settings come ahead of any video. On failure the socket is dropped.
        if (!sendMessage(fd.get(), rawValue(MessageType::settings), asBytes(settingsJSON()))) {
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = std::move(fd);
        // The thread holds its own reference, so the connection lives as long as its reader runs.
        connection->reader = std::thread([connection] { connection->read(); });
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
    }
}

void ServePhone::sendLoop() {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 30);
    auto deadline = Clock::now() + period;
    uint64_t sequence = 0;
    while (!stopping_) {
        std::this_thread::sleep_until(deadline);
        // Counts from the planned time, not from now, so small delays in waking do not add up.
        deadline += period;
        // A sender that fell behind (a stalled write) starts again from now rather than bursting.
        if (Clock::now() > deadline + 3 * period) {
            // The deadline is already one period on, so this takes a lag of over four periods,
            // about 133 ms.
            deadline = Clock::now() + period;
        }
        // The sequence rises on every tick, even when nobody takes the frame, so the place in the
        // clip follows time.
        sendOne(++sequence);
    }
}

void ServePhone::sendOne(uint64_t sequence) {
    // Sequence 1 is frame 0, and the clip starts over after its last frame.
    const int number = static_cast<int>((sequence - 1) % kClipFrames);
    SendTo target;
    int pipeFd;
    const ServeClip* clip;
    FrameCallback callback;
    SendObserver observer;
    {
        std::lock_guard lock(mutex_);
        target = target_;
        pipeFd = pipeFd_;
        clip = clip_;
        callback = callback_;
        observer = observer_;
    }
    const auto& unit = clip->accessUnits[static_cast<size_t>(number)];
    // Called once the connection's lock is held, so waiting for a settings message does not count
    // into the frame's latency.
    const auto sending = [&] {
        const int64_t now = nowNanos();
        sends_.record(number, sequence, now);
        if (observer) {
            observer(unit, sequence, now);
        }
    };
    if (target == SendTo::phoneConnection) {
        const auto connection = transmitting();
        if (!connection) {
            return;
        }
        std::lock_guard writing(connection->writing);
        sending();
        // Only complete writes count as sent, though the send time is already in the table by
        // then.
        if (sendMessage(connection->fd.get(), rawValue(MessageType::video), unit)) {
            ++sent_;
        }
    } else if (target == SendTo::pipe && pipeFd >= 0) {
        sending();
        if (writePipe(pipeFd, unit)) {
            ++sent_;
        }
    } else if (target == SendTo::callback && callback) {
        // The callback path fills the table but does not tell the observer.
        sends_.record(number, sequence, nowNanos());
        if (callback(number)) {
            ++sent_;
        }
    }
}

}  // namespace lumivar::bench
