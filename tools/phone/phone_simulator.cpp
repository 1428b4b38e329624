/*
 * Runs simulated phones on a network thread of their own and carries out text commands for them.
 * setUp() builds the parts in order of need: log, replay clip, video hub, phones, TCP listener and
 * usbmuxd daemon, and starts the thread last. From then on those parts belong to that thread, so
 * command() and stop() post their work to the io_context and wait for it. Teardown goes the other
 * way round, from the listeners to the hub. PhoneSimulator itself only forwards to Impl.
 */
#include "tools/phone/phone_simulator.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/frame_source.h"
#include "tools/phone/model/loopback_listener.h"
#include "tools/phone/model/message_log.h"
#include "tools/phone/model/phone.h"
#include "tools/phone/replay_clip.h"
#include "tools/phone/usbmuxd_daemon.h"
#include "tools/phone/video_hub.h"

namespace lumivar::phone {

// Lengths 1 to 40 pass, 0 and 41 do not. The ranges are spelled out so that the result does not
// depend on the locale.
bool isValidUdid(const std::string& udid) {
    return !udid.empty() && udid.size() <= 40 && std::all_of(udid.begin(), udid.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// To be kept in step with execute(), which does the actual parsing.
const char* commandHelp() {
    return "Commands (one per line on standard input):\n"
           "  attach [UDID]      plug the phone in: usbmuxd reports it Attached\n"
           "  detach [UDID]      pull the cable: Detached, and its USB connections end\n"
           "  camera on|off [UDID]\n"
           "                     the user turns the phone's camera on or off; the new\n"
           "                     settings go to every connection and video follows\n"
           "  list               each phone: UDID, attached or not, connections, settings\n"
           "  help               this list\n"
           "  quit               stop (as SIGINT and SIGTERM do)\n"
           "UDID may be left out when there is only one phone.\n";
}

// Everything up to the start of the thread runs on the caller's thread and needs no locking; after
// that the phones, hub and daemon are touched on the network thread only.
class PhoneSimulator::Impl {
  public:
    explicit Impl(const SimulatorConfig& config)
        : config_(config),
          work_(asio::make_work_guard(context_)),
          acceptor_(context_),
          nextConnectionId_(std::make_shared<uint64_t>(0)) {}

    // Also covers a setUp() that failed halfway: stop() then finds no thread and tears down
    // whatever was built.
    ~Impl() { stop(); }

    // Returns at the first failure, before the thread exists, and leaves the cleaning up to the
    // destructor.
    Expected<void> setUp() {
        if (!config_.logFile.empty()) {
            auto opened = MessageLog::open(config_.logFile);
            if (!opened) {
                return Unexpected(std::move(opened).error());
            }
            log_ = std::move(opened).value();
        }
        std::shared_ptr<const ReplayClip> clip;
        if (!config_.replayFile.empty()) {
            auto loaded = loadReplayClip(config_.replayFile);
            if (!loaded) {
                return Unexpected(std::move(loaded).error());
            }
            clip = std::move(loaded).value();
        }
        if (clip) {
            // When the clip gives no size, replaySize_ stays empty and the phones are made without
            // one.
            if (const auto size = pictureSize(*clip)) {
                replaySize_ = Camera::Format::Resolution{size->width, size->height};
            }
        }
        VideoHub::HandedObserver handed;
        if (!config_.sendTimesFile.empty()) {
            // Opened for appending, so lines from earlier runs are kept.
            sendTimes_.open(config_.sendTimesFile, std::ios::app);
            if (!sendTimes_) {
                return Unexpected("cannot open " + config_.sendTimesFile + " for appending");
            }
            // Holds a plain this, which works because tearDown() destroys the hub while Impl is
            // still there.
            handed = [this](const VideoFrame& frame, int64_t handedNanos) {
                recordSendTime(frame, handedNanos);
            };
        }
        // Must exist before makePhones(), since each phone is given a reference to it.
        hub_ = std::make_unique<VideoHub>(context_.get_executor(), sourceFactory(clip),
                                          std::move(handed));
        if (auto made = makePhones(); !made) {
            return made;
        }
        if (config_.tcpPort) {
            if (auto listening = listenTCP(*config_.tcpPort); !listening) {
                return listening;
            }
        }
        if (!config_.usbmuxdPath.empty()) {
            if (auto started = startUsbmuxd(); !started) {
                return started;
            }
        }
        // Last, so the new thread sees every member fully set up and no failure above has a
        // running thread to stop.
        thread_ = std::thread([this] { run(); });
        return {};
    }

    // A second call does nothing, so an explicit stop() followed by the destructor is fine. Must
    // not be called on the network thread, which cannot join itself.
    void stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        if (thread_.joinable()) {
            // Teardown on the network thread, since every object there belongs to it.
            asio::post(context_, [this] { tearDown(); });
            // Without the guard run() returns once the teardown and the remaining handlers are
            // done; with it still in place join() would wait forever.
            work_.reset();
            thread_.join();
        } else {
            // The thread was never started, so nothing else can be using these objects.
            tearDown();
        }
    }

    // 0 unless a TCP port was asked for. Set before the thread starts and not changed afterwards,
    // so it can be read without posting.
    uint16_t tcpPort() const { return tcpPort_; }

    // Blocks until the network thread has run the command. Calling it on that thread would wait
    // for a result the same thread has yet to produce.
    CommandResult command(const std::string& line) {
        if (stopped_) {
            return {"error: stopped\n", true};
        }
        std::promise<CommandResult> done;
        auto result = done.get_future();
        // Capturing by reference works because the caller stays in result.get() until the value is
        // set.
        asio::post(context_, [this, &line, &done] {
            // An exception that got past this point would leave the promise without a value and
            // the caller waiting.
            try {
                done.set_value(execute(line));
            } catch (const std::exception& error) {
                done.set_value({std::string("error: ") + error.what() + "\n", false});
            }
        });
        return result.get();
    }

  private:
    // One line a frame handed to the connections: the time, the size, and the last bytes, which
    // tell a reader that knows the clip which access unit it was. Written after the frame went
    // out, so that writing it costs the frame nothing; flushed at once for a reader that waits.
    void recordSendTime(const VideoFrame& frame, int64_t handedNanos) {
        // A failed stream stays failed, so after one write error this skips every later frame and
        // the message below is printed once.
        if (!sendTimes_ || !frame.accessUnit) {
            return;
        }
        const std::vector<uint8_t>& unit = *frame.accessUnit;
        std::string line = std::to_string(handedNanos) + " " + std::to_string(unit.size()) + " ";
        // A unit shorter than the tail is written whole: the loop then starts at index 0 instead
        // of wrapping below it.
        const size_t tail = std::min<size_t>(unit.size(), kSendTimeTailBytes);
        for (size_t i = unit.size() - tail; i < unit.size(); ++i) {
            // Two hex digits and the closing null; the byte 10 gives "0a".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", unit[i]);
            line += hex;
        }
        line += '\n';
        sendTimes_ << line << std::flush;
        if (!sendTimes_) {
            std::cerr << "lumivar-phone: cannot write to " << config_.sendTimesFile
                      << "; no more send times" << std::endl;
        }
    }

    VideoHub::SourceFactory sourceFactory(std::shared_ptr<const ReplayClip> clip) {
        if (clip) {
            // The stream's key is ignored: every stream plays the same shared clip, whatever size
            // or rate was asked for.
            return [clip](const StreamKey&) -> std::unique_ptr<FrameSource> {
                return std::make_unique<ReplaySource>(clip);
            };
        }
        // Copied so that the factory does not depend on this object.
        const std::string preset = config_.preset;
        return [preset](const StreamKey& key) -> std::unique_ptr<FrameSource> {
            auto source = EncodedPictureSource::create(
                static_cast<int>(key.width), static_cast<int>(key.height), key.fps, preset);
            if (!source) {
                std::cerr << "lumivar-phone: no encoder for " << key.width << "x" << key.height
                          << ": " << source.error() << std::endl;
                // A missing encoder is reported and the hub gets a null source, so one bad size
                // does not end the simulator.
                return nullptr;
            }
            return std::move(source).value();
        };
    }

    Expected<void> makePhones() {
        std::vector<std::string> udids = config_.udids;
        if (udids.empty()) {
            udids.push_back(defaultUdid);
        }
        for (size_t i = 0; i < udids.size(); ++i) {
            if (!isValidUdid(udids[i])) {
                return Unexpected("not a UDID (1 to 40 letters, digits, dashes): " + udids[i]);
            }
            // Compares with the phones already made, so the second of two equal UDIDs is the one
            // refused.
            if (findPhone(udids[i])) {
                return Unexpected("UDID given twice: " + udids[i]);
            }
            PhoneOptions options;
            options.id = udids[i];
            // The first phone keeps the plain name and the others are numbered from 2: "Desk",
            // "Desk 2", "Desk 3".
            options.name = i == 0 ? config_.name : config_.name + " " + std::to_string(i + 1);
            options.maxResolution = config_.maxResolution;
            options.replay = !config_.replayFile.empty();
            options.replaySize = replaySize_;
            options.alwaysSendVideo = config_.alwaysSendVideo;
            options.limits = config_.limits;
            // The phones share one hub, one log and one connection counter. The log pointer is
            // null when no log file was configured.
            phones_.push_back(
                std::make_unique<Phone>(options, *hub_, log_.get(), nextConnectionId_));
        }
        return {};
    }

    Expected<void> listenTCP(uint16_t port) {
        if (auto listening = phone::listenOnLoopback(acceptor_, port); !listening) {
            return listening;
        }
        // Read back from the socket because port 0 lets the system choose a free one.
        tcpPort_ = acceptor_.local_endpoint().port();
        acceptTCP();
        return {};
    }

    void acceptTCP() {
        acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
            // The second test catches an accept that had already finished when the acceptor was
            // closed. Returning without a new accept ends the chain.
            if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
                return;
            }
            if (!error) {
                asio::error_code ignored;
                // Sends small messages at once instead of holding them back to be merged. A
                // failure here only costs some delay, so it is ignored.
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                // TCP carries no UDID, so these connections go to the first phone, even when there
                // are several.
                phones_.front()->addConnection(PhoneConnection::Socket(std::move(socket)),
                                               Transport::tcp);
            }
            // Also reached after a failed accept, so one bad connection does not stop the
            // listening.
            acceptTCP();
        });
    }

    Expected<void> startUsbmuxd() {
        usbmuxd_ =
            std::make_unique<UsbmuxdDaemon>(context_, config_.usbmuxdPath, config_.phonePort);
        // Listening comes first, so a path that cannot be used is reported before any phone is
        // added.
        if (auto listening = usbmuxd_->listen(); !listening) {
            return listening;
        }
        for (const auto& phone : phones_) {
            usbmuxd_->addPhone(*phone);
            if (config_.attachAtStart) {
                (void)usbmuxd_->attach(phone->id());
            }
        }
        return {};
    }

    void run() {
        // An exception thrown by a handler leaves run(), and asio allows calling it again without
        // a restart. The loop therefore logs it and carries on; a normal return means the work is
        // finished.
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& error) {
                std::cerr << "lumivar-phone: " << error.what() << std::endl;
            }
        }
    }

    // The order matters: the daemon was given references to the phones, and the phones a reference
    // to the hub, so each goes before what it refers to.
    void tearDown() {
        asio::error_code ignored;
        acceptor_.close(ignored);
        usbmuxd_.reset();
        phones_.clear();
        hub_.reset();
    }

    Phone* findPhone(const std::string& udid) {
        for (const auto& phone : phones_) {
            if (phone->id() == udid) {
                return phone.get();
            }
        }
        return nullptr;
    }

    // The named phone, or the only one when no name is given.
    Phone* pickPhone(std::istringstream& words, std::string& reply) {
        std::string udid;
        // A null result always comes with an error text in reply, which callers pass on as it is.
        if (!(words >> udid)) {
            if (phones_.size() == 1) {
                return phones_.front().get();
            }
            reply = "error: which phone? give its UDID\n";
            return nullptr;
        }
        Phone* phone = findPhone(udid);
        if (!phone) {
            reply = "error: no phone " + udid + "\n";
        }
        return phone;
    }

    CommandResult execute(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        // A blank line gives an empty default result, not an error.
        if (!(words >> verb)) {
            return {};
        }
        std::string reply;
        if (verb == "quit") {
            // Only sets the flag in the result; the caller has to do the stopping. command()
            // returns the same flag once the simulator is stopped.
            return {"bye\n", true};
        }
        if (verb == "help") {
            return {commandHelp(), false};
        }
        if (verb == "list") {
            return {listPhones(), false};
        }
        if (verb == "attach" || verb == "detach") {
            // The daemon exists only when a usbmuxd path was configured.
            if (!usbmuxd_) {
                return {"error: not serving as usbmuxd (--usbmuxd PATH)\n", false};
            }
            Phone* phone = pickPhone(words, reply);
            if (!phone) {
                return {reply, false};
            }
            const bool done =
                verb == "attach" ? usbmuxd_->attach(phone->id()) : usbmuxd_->detach(phone->id());
            // A false result is reported as the state already holding; adding "ed" to the verb
            // gives "attached" or "detached".
            return {done ? "ok\n" : "error: " + phone->id() + " is already " + verb + "ed\n",
                    false};
        }
        if (verb == "camera") {
            std::string onOff;
            words >> onOff;
            // Checked before the phone is looked up. A missing word leaves onOff empty and ends
            // here too.
            if (onOff != "on" && onOff != "off") {
                return {"error: camera on or camera off\n", false};
            }
            Phone* phone = pickPhone(words, reply);
            if (!phone) {
                return {reply, false};
            }
            phone->setCameraEnabled(onOff == "on");
            return {"ok\n", false};
        }
        return {"error: unknown command " + verb + " (try help)\n", false};
    }

    std::string listPhones() {
        std::ostringstream out;
        for (const auto& phone : phones_) {
            // 0 is printed as "detached", which covers both a phone that is not plugged in and a
            // simulator without a daemon.
            uint32_t deviceId = 0;
            if (usbmuxd_) {
                for (const auto& status : usbmuxd_->phones()) {
                    if (status.udid == phone->id()) {
                        deviceId = status.deviceId;
                    }
                }
            }
            const Settings& settings = phone->settings();
            out << phone->id() << " \"" << settings.name << "\" "
                << (deviceId ? "attached as device " + std::to_string(deviceId) : "detached")
                << ", " << phone->connectionCount() << " connections, camera "
                << (settings.isCameraEnabled ? "on" : "off") << ", "
                << (settings.activeLens() ? settings.activeLens()->name : "no lens") << " "
                << settings.activeResolution().width << "x" << settings.activeResolution().height
                << " at " << settings.activeFPS << "\n";
        }
        return out.str();
    }

    SimulatorConfig config_;
    // Declared before the guard and the acceptor because both are built from it, and members are
    // built in order of declaration.
    asio::io_context context_;
    // Keeps run() from returning while nothing is pending; stop() releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t tcpPort_ = 0;
    // Shared by all phones rather than kept per phone, so they draw connection ids from one
    // sequence.
    std::shared_ptr<uint64_t> nextConnectionId_;
    std::optional<Camera::Format::Resolution> replaySize_;
    // The phones hold a plain pointer to it, so it has to outlive them; tearDown() clears the
    // phones and leaves the log alone.
    std::unique_ptr<MessageLog> log_;
    std::ofstream sendTimes_;
    std::unique_ptr<VideoHub> hub_;
    std::vector<std::unique_ptr<Phone>> phones_;
    std::unique_ptr<UsbmuxdDaemon> usbmuxd_;
    std::thread thread_;
    bool stopped_ = false;
};

PhoneSimulator::PhoneSimulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PhoneSimulator::~PhoneSimulator() {
    stop();
}

// On failure impl goes out of scope here, and its destructor undoes whatever setUp() had built. A
// PhoneSimulator therefore exists only once everything is running.
Expected<std::unique_ptr<PhoneSimulator>> PhoneSimulator::start(const SimulatorConfig& config) {
    auto impl = std::make_unique<Impl>(config);
    if (auto ready = impl->setUp(); !ready) {
        return Unexpected(std::move(ready).error());
    }
    return std::unique_ptr<PhoneSimulator>(new PhoneSimulator(std::move(impl)));
}

void PhoneSimulator::stop() {
    impl_->stop();
}

uint16_t PhoneSimulator::tcpPort() const {
    return impl_->tcpPort();
}

CommandResult PhoneSimulator::command(const std::string& line) {
    return impl_->command(line);
}

}  // namespace lumivar::phone
