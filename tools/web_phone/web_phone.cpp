#include "tools/web_phone/web_phone.h"

#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "platform/system/private_file.h"
#include "shared/records/message_type.h"
#include "shared/records/pairing_offer.h"
#include "shared/records/record_json.h"
#include "shared/video/annex_b.h"
#include "tools/phone/model/loopback_listener.h"
#include "tools/phone/model/phone.h"
#include "tools/web_phone/page_server.h"
#include "tools/web_phone/token_store.h"

namespace lumivar::webphone {

namespace {

using phone::PhoneCamera;
using phone::StreamKey;
using phone::VideoFrame;

// The page's files as installed are some tens of kilobytes.
constexpr size_t kMaxPageFileBytes = 1u << 20;

// The camera behind the phone model: the page. It asks the page for video while any of the
// computer's connections wants it, and every time one joins or lost frames, since the page
// then has to start over with a key frame. Phone thread only.
class PageCamera final : public PhoneCamera {
  public:
    using PageSender = std::function<void(uint32_t type, std::string payload)>;

    void subscribe(uint64_t subscriber, const StreamKey& /*key*/, Receiver receiver) override {
        // One camera, one stream: the page sends the settings' size and rate to everyone.
        receivers_[subscriber] = std::move(receiver);
        askPage();
    }
    void unsubscribe(uint64_t subscriber) override {
        if (receivers_.erase(subscriber) != 0 && receivers_.empty()) {
            askPage();
        }
    }
    void requestKeyframe(uint64_t /*subscriber*/) override { askPage(); }

    void setPage(PageSender sender) {
        sender_ = std::move(sender);
        askPage();
    }
    [[nodiscard]] bool hasPage() const { return static_cast<bool>(sender_); }
    void sendToPage(uint32_t type, std::string payload) {
        if (sender_) {
            sender_(type, std::move(payload));
        }
    }

    void deliver(const VideoFrame& frame) {
        std::vector<uint64_t> subscribers;
        for (const auto& [subscriber, receiver] : receivers_) {
            subscribers.push_back(subscriber);
        }
        for (const uint64_t subscriber : subscribers) {
            if (const auto found = receivers_.find(subscriber); found != receivers_.end()) {
                auto call = found->second;
                call(frame);
            }
        }
    }
    [[nodiscard]] bool wanted() const { return !receivers_.empty(); }

  private:
    // The state message tells the page whether to send (isTransmittingVideo) and, each time it
    // comes with true, to make the next picture a key frame.
    void askPage() {
        Device::State state;
        state.isActive = true;
        state.isTransmittingVideo = !receivers_.empty();
        sendToPage(rawValue(MessageType::state), encodeJSON(state));
    }

    std::map<uint64_t, Receiver> receivers_;
    PageSender sender_;
};

Expected<std::string> readPageFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Unexpected("cannot read " + path.string());
    }
    std::string text(kMaxPageFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxPageFileBytes) {
        return Unexpected(path.string() + " is larger than " + std::to_string(kMaxPageFileBytes) +
                          " bytes");
    }
    return text;
}

}  // namespace

class WebPhone::Impl {
  public:
    explicit Impl(WebPhoneConfig config)
        : config_(std::move(config)), work_(asio::make_work_guard(context_)) {}

    Expected<void> setUp();
    void stop();

    uint16_t webPort() const { return server_ ? server_->port() : 0; }
    uint16_t phonePort() const { return phonePort_; }
    const Certificate& certificate() const { return certificate_; }
    std::string pairingUrl();

  private:
    Expected<void> loadPage();
    Expected<void> listenPhone();
    void acceptPhone();
    // Phone thread.
    void attachPage(std::function<void(uint32_t, std::string)> sender);
    void detachPage();
    void receiveFromPage(uint32_t type, std::vector<uint8_t> payload);
    std::shared_ptr<Settings> unavailableSettings() const;

    const WebPhoneConfig config_;
    Certificate certificate_;
    std::string indexPage_;
    std::string script_;

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::tcp::acceptor acceptor_{context_};
    std::unique_ptr<PageCamera> camera_;
    std::unique_ptr<phone::Phone> phone_;
    std::shared_ptr<Settings> lastPageSettings_;
    uint16_t phonePort_ = 0;
    std::thread thread_;
    std::unique_ptr<PageServer> server_;
    bool stopped_ = false;
};

Expected<void> WebPhone::Impl::setUp() {
    std::vector<std::string> names = {"127.0.0.1", "localhost"};
    for (const auto& address : localNetworkAddresses()) {
        names.push_back(address);
    }
    if (const std::string host = localHostName(); !host.empty()) {
        names.push_back(host + ".local");
    }
    auto certificate = loadOrMakeCertificate(certificateFiles(config_.configFolder), names);
    if (!certificate) {
        return Unexpected(std::move(certificate).error());
    }
    certificate_ = std::move(*certificate);
    if (auto loaded = loadPage(); !loaded) {
        return loaded;
    }

    camera_ = std::make_unique<PageCamera>();
    phone::PhoneOptions options;
    options.id = "web-phone";
    options.name = config_.name;
    phone_ = std::make_unique<phone::Phone>(options, *camera_, nullptr,
                                            std::make_shared<uint64_t>(0), unavailableSettings());
    phone_->setSettingsListener([this](const Settings& settings) {
        camera_->sendToPage(rawValue(MessageType::settings), encodeJSON(settings));
    });
    if (auto listening = listenPhone(); !listening) {
        return listening;
    }

    PageServerConfig web;
    web.listenAddress = config_.listenAddress;
    web.port = config_.webPort;
    web.certificate = certificate_;
    web.indexPage = indexPage_;
    web.script = script_;
    web.tokenFile = config_.configFolder / "paired-phones";
    web.maxMessageBytes = config_.maxPageMessageBytes;
    PageServer::Callbacks callbacks;
    // Everything the page says is handed over to the phone thread, where the model lives.
    callbacks.opened = [this](const std::string&, PageServer::PageSender sender) {
        asio::post(context_, [this, sender = std::move(sender)] { attachPage(sender); });
    };
    callbacks.message = [this](uint32_t type, std::vector<uint8_t> payload) {
        asio::post(context_, [this, type, payload = std::move(payload)]() mutable {
            receiveFromPage(type, std::move(payload));
        });
    };
    callbacks.closed = [this] { asio::post(context_, [this] { detachPage(); }); };
    auto server = PageServer::start(std::move(web), std::move(callbacks));
    if (!server) {
        return Unexpected(std::move(server).error());
    }
    server_ = std::move(*server);
    if (!config_.endpointFile.empty()) {
        auto told = writePrivateFile(config_.endpointFile,
                                     "127.0.0.1:" + std::to_string(phonePort_) + "\n");
        if (!told) {
            return told;
        }
    }
    thread_ = std::thread([this] {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& failure) {
                std::cerr << "lumivar-web-phone: phone thread: " << failure.what() << std::endl;
            }
        }
    });
    return {};
}

Expected<void> WebPhone::Impl::loadPage() {
    auto index = readPageFile(config_.pageFolder / "index.html");
    if (!index) {
        return Unexpected(std::move(index).error());
    }
    auto script = readPageFile(config_.pageFolder / "phone.js");
    if (!script) {
        return Unexpected(std::move(script).error());
    }
    // The page shows the fingerprint so that the user can compare it with the one printed here.
    const std::string mark = "{{fingerprint}}";
    if (const size_t at = index->find(mark); at != std::string::npos) {
        index->replace(at, mark.size(), certificate_.fingerprint);
    }
    indexPage_ = std::move(*index);
    script_ = std::move(*script);
    return {};
}

Expected<void> WebPhone::Impl::listenPhone() {
    if (auto listening = phone::listenOnLoopback(acceptor_, config_.phonePort); !listening) {
        return listening;
    }
    phonePort_ = acceptor_.local_endpoint().port();
    acceptPhone();
    return {};
}

void WebPhone::Impl::acceptPhone() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        if (!error) {
            asio::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            phone_->addConnection(phone::PhoneConnection::Socket(std::move(socket)),
                                  phone::Transport::tcp);
        }
        acceptPhone();
    });
}

void WebPhone::Impl::attachPage(std::function<void(uint32_t, std::string)> sender) {
    camera_->setPage(std::move(sender));
}

void WebPhone::Impl::detachPage() {
    camera_->setPage(nullptr);
    phone_->replaceSettings(unavailableSettings());
}

std::shared_ptr<Settings> WebPhone::Impl::unavailableSettings() const {
    // The lenses stay listed so that the computer keeps its choices; only the camera is away.
    auto settings = lastPageSettings_ ? std::make_shared<Settings>(*lastPageSettings_)
                                      : std::make_shared<Settings>();
    settings->name = config_.name;
    settings->isCameraAvailable = false;
    settings->isCameraEnabled = false;
    return settings;
}

void WebPhone::Impl::receiveFromPage(uint32_t type, std::vector<uint8_t> payload) {
    if (!camera_->hasPage()) {
        return;
    }
    switch (type) {
        case rawValue(MessageType::settings):
            if (auto settings = decodeSettings(std::span<const uint8_t>(payload))) {
                lastPageSettings_ = settings;
                phone_->replaceSettings(std::move(settings));
            }
            return;
        case rawValue(MessageType::video): {
            if (!camera_->wanted() || payload.empty()) {
                return;
            }
            VideoFrame frame;
            frame.isKeyframe = isIdrAccessUnit(payload);
            frame.accessUnit = std::make_shared<const std::vector<uint8_t>>(std::move(payload));
            camera_->deliver(frame);
            return;
        }
        default:
            return;  // the page has nothing else to say to the computer
    }
}

std::string WebPhone::Impl::pairingUrl() {
    std::string host = config_.listenAddress;
    if (host == "0.0.0.0" || host == "::") {
        const auto addresses = localNetworkAddresses();
        host = addresses.empty() ? "127.0.0.1" : addresses.front();
    }
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    const std::string url = "https://" + host + ":" + std::to_string(webPort()) +
                            "/#token=" + server_->issuePairingToken();
    if (!config_.pairingFile.empty()) {
        // Whole seconds, rounded down, so that the app never offers a token the service has
        // already let go.
        const auto expires = std::chrono::floor<std::chrono::seconds>(
            std::chrono::system_clock::now() + TokenStore::kPairingLifetime);
        if (auto written =
                writePairingOffer(config_.pairingFile, {url, certificate_.fingerprint, expires});
            !written) {
            // The URL printed at start still pairs; only the app cannot show it.
            std::cerr << "lumivar-web-phone: cannot write the pairing file: " << written.error()
                      << '\n';
        }
    }
    return url;
}

void WebPhone::Impl::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    for (const auto& told : {config_.endpointFile, config_.pairingFile}) {
        if (!told.empty()) {
            std::error_code ignored;
            std::filesystem::remove(told, ignored);
        }
    }
    // The web side first, so that nothing more is handed to the phone thread.
    if (server_) {
        server_->stop();
    }
    asio::post(context_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        phone_.reset();
        camera_.reset();
    });
    work_.reset();
    if (thread_.joinable()) {
        thread_.join();
    } else {
        phone_.reset();
        camera_.reset();
    }
}

WebPhone::WebPhone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebPhone::~WebPhone() {
    stop();
}

Expected<std::unique_ptr<WebPhone>> WebPhone::start(const WebPhoneConfig& config) {
    auto impl = std::make_unique<Impl>(config);
    if (auto setUp = impl->setUp(); !setUp) {
        return Unexpected(std::move(setUp).error());
    }
    return std::unique_ptr<WebPhone>(new WebPhone(std::move(impl)));
}

void WebPhone::stop() {
    impl_->stop();
}
uint16_t WebPhone::webPort() const {
    return impl_->webPort();
}
uint16_t WebPhone::phonePort() const {
    return impl_->phonePort();
}
const Certificate& WebPhone::certificate() const {
    return impl_->certificate();
}
std::string WebPhone::pairingUrl() {
    return impl_->pairingUrl();
}

}  // namespace lumivar::webphone
