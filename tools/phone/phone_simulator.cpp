#include "tools/phone/phone_simulator.h"

#include <algorithm>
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
#include "tools/phone/message_log.h"
#include "tools/phone/replay_clip.h"
#include "tools/phone/simulated_phone.h"
#include "tools/phone/usbmuxd_daemon.h"
#include "tools/phone/video_hub.h"

namespace lumivar::phone {

bool isValidUdid(const std::string& udid) {
    return !udid.empty() && udid.size() <= 40 && std::all_of(udid.begin(), udid.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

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

class PhoneSimulator::Impl {
  public:
    explicit Impl(const SimulatorConfig& config)
        : _config(config),
          _work(asio::make_work_guard(_context)),
          _acceptor(_context),
          _nextConnectionId(std::make_shared<uint64_t>(0)) {}

    ~Impl() { stop(); }

    bool setUp(std::string& error) {
        if (!_config.logFile.empty() && !(_log = MessageLog::open(_config.logFile, error))) {
            return false;
        }
        std::shared_ptr<const ReplayClip> clip;
        if (!_config.replayFile.empty() && !(clip = loadReplayClip(_config.replayFile, error))) {
            return false;
        }
        _hub = std::make_unique<VideoHub>(_context.get_executor(), sourceFactory(clip));
        if (!makePhones(error)) {
            return false;
        }
        if (_config.tcpPort && !listenTCP(*_config.tcpPort, error)) {
            return false;
        }
        if (!_config.usbmuxdPath.empty() && !startUsbmuxd(error)) {
            return false;
        }
        _thread = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (_stopped) {
            return;
        }
        _stopped = true;
        if (_thread.joinable()) {
            // Teardown on the network thread, since every object there belongs to it.
            asio::post(_context, [this] { tearDown(); });
            _work.reset();
            _thread.join();
        } else {
            tearDown();
        }
    }

    uint16_t tcpPort() const { return _tcpPort; }

    CommandResult command(const std::string& line) {
        if (_stopped) {
            return {"error: stopped\n", true};
        }
        std::promise<CommandResult> done;
        auto result = done.get_future();
        asio::post(_context, [this, &line, &done] {
            try {
                done.set_value(execute(line));
            } catch (const std::exception& error) {
                done.set_value({std::string("error: ") + error.what() + "\n", false});
            }
        });
        return result.get();
    }

  private:
    VideoHub::SourceFactory sourceFactory(std::shared_ptr<const ReplayClip> clip) {
        if (clip) {
            return [clip](const StreamKey&) -> std::unique_ptr<FrameSource> {
                return std::make_unique<ReplaySource>(clip);
            };
        }
        const std::string preset = _config.preset;
        return [preset](const StreamKey& key) -> std::unique_ptr<FrameSource> {
            std::string error;
            auto encoder = H264Encoder::create(
                {static_cast<int>(key.width), static_cast<int>(key.height), key.fps, preset, 2.0},
                error);
            if (!encoder) {
                std::cerr << "lumivar-phone: no encoder for " << key.width << "x" << key.height
                          << ": " << error << std::endl;
                return nullptr;
            }
            return std::make_unique<EncodedPictureSource>(std::move(encoder));
        };
    }

    bool makePhones(std::string& error) {
        std::vector<std::string> udids = _config.udids;
        if (udids.empty()) {
            udids.push_back(defaultUdid);
        }
        for (size_t i = 0; i < udids.size(); ++i) {
            if (!isValidUdid(udids[i])) {
                error = "not a UDID (1 to 40 letters, digits, dashes): " + udids[i];
                return false;
            }
            if (findPhone(udids[i])) {
                error = "UDID given twice: " + udids[i];
                return false;
            }
            PhoneOptions options;
            options.id = udids[i];
            options.name = i == 0 ? _config.name : _config.name + " " + std::to_string(i + 1);
            options.maxResolution = _config.maxResolution;
            options.replay = !_config.replayFile.empty();
            options.limits = _config.limits;
            _phones.push_back(
                std::make_unique<SimulatedPhone>(options, *_hub, _log.get(), _nextConnectionId));
        }
        return true;
    }

    bool listenTCP(uint16_t port, std::string& error) {
        asio::error_code failure;
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        _acceptor.open(endpoint.protocol(), failure);
        if (!failure) {
            _acceptor.set_option(asio::socket_base::reuse_address(true), failure);
        }
        if (!failure) {
            _acceptor.bind(endpoint, failure);
        }
        if (!failure) {
            _acceptor.listen(asio::socket_base::max_listen_connections, failure);
        }
        if (failure) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure.message();
            return false;
        }
        _tcpPort = _acceptor.local_endpoint().port();
        acceptTCP();
        return true;
    }

    void acceptTCP() {
        _acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted || !_acceptor.is_open()) {
                return;
            }
            if (!error) {
                asio::error_code ignored;
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                _phones.front()->addConnection(PhoneConnection::Socket(std::move(socket)),
                                               Transport::tcp);
            }
            acceptTCP();
        });
    }

    bool startUsbmuxd(std::string& error) {
        _usbmuxd =
            std::make_unique<UsbmuxdDaemon>(_context, _config.usbmuxdPath, _config.phonePort);
        if (!_usbmuxd->listen(error)) {
            return false;
        }
        for (const auto& phone : _phones) {
            _usbmuxd->addPhone(*phone);
            if (_config.attachAtStart) {
                (void)_usbmuxd->attach(phone->id());
            }
        }
        return true;
    }

    void run() {
        for (;;) {
            try {
                _context.run();
                return;
            } catch (const std::exception& error) {
                std::cerr << "lumivar-phone: " << error.what() << std::endl;
            }
        }
    }

    void tearDown() {
        asio::error_code ignored;
        _acceptor.close(ignored);
        _usbmuxd.reset();
        _phones.clear();
        _hub.reset();
    }

    SimulatedPhone* findPhone(const std::string& udid) {
        for (const auto& phone : _phones) {
            if (phone->id() == udid) {
                return phone.get();
            }
        }
        return nullptr;
    }

    // The named phone, or the only one when no name is given.
    SimulatedPhone* pickPhone(std::istringstream& words, std::string& reply) {
        std::string udid;
        if (!(words >> udid)) {
            if (_phones.size() == 1) {
                return _phones.front().get();
            }
            reply = "error: which phone? give its UDID\n";
            return nullptr;
        }
        SimulatedPhone* phone = findPhone(udid);
        if (!phone) {
            reply = "error: no phone " + udid + "\n";
        }
        return phone;
    }

    CommandResult execute(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb)) {
            return {};
        }
        std::string reply;
        if (verb == "quit") {
            return {"bye\n", true};
        }
        if (verb == "help") {
            return {commandHelp(), false};
        }
        if (verb == "list") {
            return {listPhones(), false};
        }
        if (verb == "attach" || verb == "detach") {
            if (!_usbmuxd) {
                return {"error: not serving as usbmuxd (--usbmuxd PATH)\n", false};
            }
            SimulatedPhone* phone = pickPhone(words, reply);
            if (!phone) {
                return {reply, false};
            }
            const bool done =
                verb == "attach" ? _usbmuxd->attach(phone->id()) : _usbmuxd->detach(phone->id());
            return {done ? "ok\n" : "error: " + phone->id() + " is already " + verb + "ed\n",
                    false};
        }
        if (verb == "camera") {
            std::string onOff;
            words >> onOff;
            if (onOff != "on" && onOff != "off") {
                return {"error: camera on or camera off\n", false};
            }
            SimulatedPhone* phone = pickPhone(words, reply);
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
        for (const auto& phone : _phones) {
            uint32_t deviceId = 0;
            if (_usbmuxd) {
                for (const auto& status : _usbmuxd->phones()) {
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

    SimulatorConfig _config;
    asio::io_context _context;
    asio::executor_work_guard<asio::io_context::executor_type> _work;
    asio::ip::tcp::acceptor _acceptor;
    uint16_t _tcpPort = 0;
    std::shared_ptr<uint64_t> _nextConnectionId;
    std::unique_ptr<MessageLog> _log;
    std::unique_ptr<VideoHub> _hub;
    std::vector<std::unique_ptr<SimulatedPhone>> _phones;
    std::unique_ptr<UsbmuxdDaemon> _usbmuxd;
    std::thread _thread;
    bool _stopped = false;
};

PhoneSimulator::PhoneSimulator(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

PhoneSimulator::~PhoneSimulator() {
    stop();
}

std::unique_ptr<PhoneSimulator> PhoneSimulator::start(const SimulatorConfig& config,
                                                      std::string& error) {
    auto impl = std::make_unique<Impl>(config);
    if (!impl->setUp(error)) {
        return nullptr;
    }
    return std::unique_ptr<PhoneSimulator>(new PhoneSimulator(std::move(impl)));
}

void PhoneSimulator::stop() {
    _impl->stop();
}

uint16_t PhoneSimulator::tcpPort() const {
    return _impl->tcpPort();
}

CommandResult PhoneSimulator::command(const std::string& line) {
    return _impl->command(line);
}

}  // namespace lumivar::phone
