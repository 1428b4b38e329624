/*
 * Makes browser pages appear to the computer's programs as phones on loopback ports. The page
 * server reports pages, their messages and changes of the paired list through callbacks, each
 * posted to one io_context, where a slot per phone joins the page to a phone model. Video and
 * settings go from page to slot to model; requests for video, changed settings and active apps go
 * back through the slot's camera. Set-up builds the first slots on the caller's thread, and only
 * then starts the phone thread. Stopping runs in the other direction: web server, slots, thread
 * and finally the lock.
 */
#include "tools/web_phone/web_phone.h"

#include <algorithm>
#include <atomic>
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

#include "platform/system/file_descriptor.h"
#include "platform/system/private_file.h"
#include "shared/records/message_type.h"
#include "shared/records/pairing_offer.h"
#include "shared/records/record_json.h"
#include "shared/video/annex_b.h"
#include "tools/phone/model/phone.h"
#include "tools/web_phone/network_rule.h"
#include "tools/web_phone/one_service.h"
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

    // A subscriber that comes again replaces its old receiver. The page is asked even if it is
    // already sending, because the newcomer can decode nothing before a key frame.
    void subscribe(uint64_t subscriber, const StreamKey& /*key*/, Receiver receiver) override {
        // One camera, one stream: the page sends the settings' size and rate to everyone.
        receivers_[subscriber] = std::move(receiver);
        askPage();
    }
    // Only the last one to leave is worth a message. If one of two leaves, a further message with
    // true would merely cost the other a needless key frame; an unknown subscriber changes
    // nothing.
    void unsubscribe(uint64_t subscriber) override {
        if (receivers_.erase(subscriber) != 0 && receivers_.empty()) {
            askPage();
        }
    }
    // There is no separate key frame message: repeating the state does it. With no receivers left
    // the same message says false and asks for no picture.
    void requestKeyframe(uint64_t /*subscriber*/) override { askPage(); }

    // An empty sender means that the page has gone, and askPage() then reaches nobody. A page that
    // arrives while video is wanted is told so at once.
    void setPage(PageSender sender) {
        sender_ = std::move(sender);
        askPage();
    }
    [[nodiscard]] bool hasPage() const { return static_cast<bool>(sender_); }
    // With no page the message is dropped, not queued; whatever a later page needs has to be sent
    // again when it attaches.
    void sendToPage(uint32_t type, std::string payload) {
        if (sender_) {
            sender_(type, std::move(payload));
        }
    }

    // Works from a copy of the subscriber numbers, since a receiver may subscribe or unsubscribe
    // while it is called. If 1, 2 and 3 are listed and 1's receiver removes 2, then 2 is skipped
    // and 3 still gets the frame; one added meanwhile waits for the next.
    void deliver(const VideoFrame& frame) {
        std::vector<uint64_t> subscribers;
        for (const auto& [subscriber, receiver] : receivers_) {
            subscribers.push_back(subscriber);
        }
        for (const uint64_t subscriber : subscribers) {
            if (const auto found = receivers_.find(subscriber); found != receivers_.end()) {
                // A copy, because a receiver that unsubscribes itself would otherwise destroy the
                // function that is still running.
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
    // One byte more than allowed, to tell a full file from one too large: 1,048,576 bytes are read
    // and accepted, while anything longer fills all 1,048,577 and is refused.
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

    // Zero until the server has started.
    uint16_t webPort() const { return server_ ? server_->port() : 0; }
    uint16_t phonePort() const;
    std::vector<uint16_t> phonePorts() const;
    // This and servedAddresses() need a successful setUp(), as there is no server before it.
    // stop() leaves the server object in place, so they can still be asked afterwards.
    Certificate certificate() const { return server_->certificate(); }
    std::vector<std::string> servedAddresses() const { return server_->servedAddresses(); }
    std::string pairingUrl();

  private:
    // One phone to the computer: the phone model, its loopback port and the page it relays.
    // phone is empty for the one kept for the next phone to pair.
    struct Slot {
        // Slots are held by pointer because the accept handler and the model's listeners keep the
        // slot's address, which must not change when slots_ is rearranged. The model is declared
        // after the camera it works with, so it is destroyed first.
        explicit Slot(asio::io_context& context) : acceptor(context) {}
        std::string phone;
        std::string name;
        PageCamera camera;
        std::unique_ptr<phone::Phone> model;
        asio::ip::tcp::acceptor acceptor;
        uint16_t port = 0;
        // Null until the page has sent settings that could be decoded; kept when the page leaves.
        std::shared_ptr<Settings> lastPageSettings;
        std::string activeApps;  // as last told, for a page that connects later
    };

    Expected<void> loadPage();
    // Phone thread.
    Expected<std::unique_ptr<Slot>> makeSlot(uint16_t port);
    Expected<void> listenFor(Slot& slot);
    void acceptPhone(Slot& slot);
    void updatePhones(const std::vector<PairedPhone>& phones);
    void tellEndpoints();
    Slot* slotFor(const std::string& phone);
    void attachPage(const std::string& phone, std::function<void(uint32_t, std::string)> sender);
    void detachPage(const std::string& phone);
    void receiveFromPage(const std::string& phone, uint32_t type, std::vector<uint8_t> payload);
    std::shared_ptr<Settings> unavailableSettings(const Slot& slot) const;
    template <class Work>
    auto onPhoneThread(Work work) const -> decltype(work());

    const WebPhoneConfig config_;
    std::string indexPage_;
    std::string script_;
    // Held from the start of setUp() to the end of stop(); stays empty when no control socket is
    // configured.
    FileDescriptor lock_;

    // Mutable because the const queries also post their work here.
    mutable asio::io_context context_;
    // Keeps run() from returning while nothing is queued; stop() lets go of it to end the thread.
    // It is made from context_ and so has to be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::unique_ptr<Slot>> slots_;  // the paired phones', then the next one's
    // One counter handed to every slot's model, so that they all number from the same count.
    std::shared_ptr<uint64_t> nextConnectionId_ = std::make_shared<uint64_t>(0);
    std::string slotFailure_;  // why the first phones could not be set up
    std::thread thread_;
    std::unique_ptr<PageServer> server_;
    std::atomic<bool> stopped_ = false;  // set by the owner's thread, read on the others
    // Set once the first slots stand. Until then updatePhones() writes no endpoint file, and
    // stop() removes none.
    bool serving_ = false;
};

// Runs work where slots_ may be read and waits for its result. Before the thread starts and after
// stop() the work runs on the caller's thread instead. Capturing by reference is enough since the
// caller blocks until the value is there. It must not be called on the phone thread, which would
// wait for itself, and work has to return a value.
template <class Work>
auto WebPhone::Impl::onPhoneThread(Work work) const -> decltype(work()) {
    if (!thread_.joinable() || stopped_) {
        return work();
    }
    std::promise<decltype(work())> done;
    auto result = done.get_future();
    asio::post(context_, [&] { done.set_value(work()); });
    return result.get();
}

Expected<void> WebPhone::Impl::setUp() {
    // Before anything is written: a second service must leave the running one's files alone.
    if (!config_.controlSocket.empty()) {
        auto locked = lockPrivateFile(config_.controlSocket.parent_path() / "web-phone.lock");
        if (!locked) {
            // Recognised by its exact text, so this string has to stay the same as the one
            // lockPrivateFile() gives.
            if (locked.error() == "held by another process") {
                return Unexpected(std::string(kAnotherServiceRuns));
            }
            return Unexpected(std::move(locked).error());
        }
        lock_ = std::move(*locked);
    }
    // With no address configured the server takes loopback and the private network addresses; a
    // configured address is used alone.
    const bool automatic = config_.listenAddress.empty();
    // The names the certificate is to cover: loopback, each local network address and, where the
    // host has a name, that name with ".local".
    std::vector<std::string> names = {"127.0.0.1", "localhost"};
    for (const auto& address : localNetworkAddresses()) {
        names.push_back(address);
    }
    if (const std::string host = localHostName(); !host.empty()) {
        names.push_back(host + ".local");
    }
    const auto files = certificateFiles(config_.configFolder);
    auto certificate = loadOrMakeCertificate(files, names);
    if (!certificate) {
        return Unexpected(std::move(certificate).error());
    }
    if (auto loaded = loadPage(); !loaded) {
        return loaded;
    }

    PageServerConfig web;
    web.listenAddresses = {automatic ? std::string("127.0.0.1") : config_.listenAddress};
    if (automatic) {
        // A function rather than a list, so the addresses can be asked for again. One given in the
        // configuration takes the place of the default.
        web.networkAddresses = config_.networkAddresses ? config_.networkAddresses : [] {
            return privateNetworkAddresses(localNetworkAddresses());
        };
    }
    web.port = config_.webPort;
    web.certificate = std::move(*certificate);
    web.certificateFiles = files;
    web.certificateNames = names;
    web.indexPage = indexPage_;
    web.script = script_;
    web.configFolder = config_.configFolder;
    web.pairingFile = config_.pairingFile;
    web.controlSocket = config_.controlSocket;
    web.maxMessageBytes = config_.maxPageMessageBytes;
    PageServer::Callbacks callbacks;
    // Everything the pages say is handed over to the phone thread, where the models live.
    callbacks.opened = [this](const std::string& phone, PageServer::PageSender sender) {
        // Posting returns at once, so the web side never waits for a phone model, and the handlers
        // run in the order they were posted.
        asio::post(context_,
                   [this, phone, sender = std::move(sender)] { attachPage(phone, sender); });
    };
    callbacks.message = [this](const std::string& phone, uint32_t type,
                               std::vector<uint8_t> payload) {
        // Mutable so that the payload can be moved on; in a const handler each video picture would
        // be copied instead.
        asio::post(context_, [this, phone, type, payload = std::move(payload)]() mutable {
            receiveFromPage(phone, type, std::move(payload));
        });
    };
    callbacks.closed = [this](const std::string& phone) {
        asio::post(context_, [this, phone] { detachPage(phone); });
    };
    callbacks.phones = [this](const std::vector<PairedPhone>& phones) {
        asio::post(context_, [this, phones] { updatePhones(phones); });
    };
    auto server = PageServer::start(std::move(web), std::move(callbacks));
    if (!server) {
        return Unexpected(std::move(server).error());
    }
    server_ = std::move(*server);
    // The first phones, before anyone is told where they are.
    context_.poll();
    // The poll has just run what the server posted while starting, the list of phones among it, on
    // this thread. The restart makes sure that run() can be entered afterwards.
    context_.restart();
    // Only here does a slot failure end the service; later ones are logged and the other phones
    // carry on.
    if (!slotFailure_.empty()) {
        return Unexpected(slotFailure_);
    }
    // Set before the thread exists, as updatePhones() reads it there.
    serving_ = true;
    tellEndpoints();
    thread_ = std::thread([this] {
        // An exception from a handler leaves run(), and the loop goes back in for the remaining
        // work. A normal return means that the guard is gone and nothing is left to do.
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
    // Stored only after both files were read, so a failure leaves neither half behind.
    indexPage_ = std::move(*index);
    script_ = std::move(*script);
    return {};
}

Expected<std::unique_ptr<WebPhone::Impl::Slot>> WebPhone::Impl::makeSlot(uint16_t port) {
    auto slot = std::make_unique<Slot>(context_);
    // The port is taken now, so that it can be told ahead, but only a paired phone listens on
    // it: until then the computer's processes find it refusing, as a phone that is off.
    asio::error_code failure;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    slot->acceptor.open(endpoint.protocol(), failure);
    if (!failure) {
        // Lets a restarted service take its configured port again while old connections on it are
        // still closing down.
        slot->acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        slot->acceptor.bind(endpoint, failure);
    }
    if (failure) {
        return Unexpected("cannot take 127.0.0.1:" + std::to_string(port) + ": " +
                          failure.message());
    }
    // Asked of the system, because port 0 lets it choose any free one.
    slot->port = slot->acceptor.local_endpoint().port();
    // A configured name goes for every phone. Otherwise this is a placeholder until a phone pairs;
    // it has to be set before unavailableSettings() reads it for the model.
    slot->name = config_.name.empty() ? std::string(kUnnamedPhone) : config_.name;
    phone::PhoneOptions options;
    options.id = "web-phone";
    options.name = slot->name;
    slot->model = std::make_unique<phone::Phone>(options, slot->camera, nullptr, nextConnectionId_,
                                                 unavailableSettings(*slot));
    Slot* raw = slot.get();
    slot->model->setSettingsListener([raw](const Settings& settings) {
        raw->camera.sendToPage(rawValue(MessageType::settings), encodeJSON(settings));
    });
    // The page shows which of the computer's applications use its camera.
    slot->model->setActiveAppsListener([raw](const std::string& apps) {
        raw->activeApps = apps;
        raw->camera.sendToPage(rawValue(MessageType::activeApps), apps);
    });
    return slot;
}

// For a slot that has just been given its phone; from here on its port answers.
Expected<void> WebPhone::Impl::listenFor(Slot& slot) {
    asio::error_code failure;
    slot.acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        return Unexpected("cannot listen on 127.0.0.1:" + std::to_string(slot.port) + ": " +
                          failure.message());
    }
    acceptPhone(slot);
    return {};
}

// Takes one connection and then calls itself for the next. Closing the acceptor ends the chain, as
// the waiting accept comes back aborted; after any other error that connection is skipped and the
// next one awaited.
void WebPhone::Impl::acceptPhone(Slot& slot) {
    slot.acceptor.async_accept(
        [this, &slot](const asio::error_code& error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted || !slot.acceptor.is_open()) {
                return;
            }
            if (!error) {
                asio::error_code ignored;
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                slot.model->addConnection(phone::PhoneConnection::Socket(std::move(socket)),
                                          phone::Transport::tcp);
            }
            acceptPhone(slot);
        });
}

// Brings the slots in line with the full list of paired phones, in three steps: drop those no
// longer listed, give each new phone a slot, then keep one spare if there is room. Phones that
// already have a slot are left as they are, with their port and connections.
void WebPhone::Impl::updatePhones(const std::vector<PairedPhone>& phones) {
    if (stopped_) {
        return;
    }
    const auto listed = [&](const std::string& phone) {
        return std::any_of(phones.begin(), phones.end(),
                           [&](const PairedPhone& paired) { return paired.phone == phone; });
    };
    // A forgotten phone leaves the computer as any phone that goes away: its connections end
    // and its port is closed.
    std::erase_if(slots_, [&](const std::unique_ptr<Slot>& slot) {
        if (slot->phone.empty() || listed(slot->phone)) {
            return false;
        }
        asio::error_code ignored;
        slot->acceptor.close(ignored);
        return true;
    });
    for (const PairedPhone& paired : phones) {
        if (slotFor(paired.phone) != nullptr) {
            continue;
        }
        const auto spare = std::find_if(slots_.begin(), slots_.end(),
                                        [](const auto& slot) { return slot->phone.empty(); });
        std::unique_ptr<Slot> slot;
        // The spare's port has already been written to the endpoint file, so the computer's
        // programs know the new phone's port before it pairs.
        if (spare != slots_.end()) {
            slot = std::move(*spare);
            slots_.erase(spare);
        } else {
            // The configured port goes to the first slot alone; any further one asks for port 0.
            // With nothing paired that first slot is the spare, so the first phone to pair gets
            // the configured port.
            auto made = makeSlot(slots_.empty() ? config_.phonePort : 0);
            if (!made) {
                slotFailure_ = "no loopback port for " + paired.phone + ": " + made.error();
                std::cerr << "lumivar-web-phone: " << slotFailure_ << std::endl;
                continue;
            }
            slot = std::move(*made);
        }
        slot->phone = paired.phone;
        if (auto listening = listenFor(*slot); !listening) {
            slotFailure_ = paired.phone + ": " + listening.error();
            std::cerr << "lumivar-web-phone: " << slotFailure_ << std::endl;
        }
        // The model was built with the placeholder name, so it needs new settings to show the
        // phone's own. A configured name stays.
        if (config_.name.empty()) {
            slot->name = paired.name;
            slot->model->replaceSettings(unavailableSettings(*slot));
        }
        // The paired ones first, in the order they were paired, as the store lists them.
        const auto firstSpare = std::find_if(slots_.begin(), slots_.end(),
                                             [](const auto& kept) { return kept->phone.empty(); });
        slots_.insert(firstSpare, std::move(slot));
    }
    const bool hasSpare = std::any_of(slots_.begin(), slots_.end(),
                                      [](const auto& slot) { return slot->phone.empty(); });
    // With 32 phones paired no other can join, so no port is held for one.
    if (!hasSpare && phones.size() < kMaxPairedPhones) {
        auto made = makeSlot(slots_.empty() ? config_.phonePort : 0);
        if (made) {
            slots_.push_back(std::move(*made));
        } else {
            slotFailure_ = "no loopback port for the next phone: " + made.error();
            std::cerr << "lumivar-web-phone: " << slotFailure_ << std::endl;
        }
    }
    if (serving_) {
        tellEndpoints();
    }
}

void WebPhone::Impl::tellEndpoints() {
    if (config_.endpointFile.empty()) {
        return;
    }
    std::string text;
    for (const auto& slot : slots_) {
        text += "127.0.0.1:" + std::to_string(slot->port) + "\n";
    }
    if (auto told = writePrivateFile(config_.endpointFile, text); !told) {
        std::cerr << "lumivar-web-phone: cannot tell the computer's processes where the phones "
                     "are: "
                  << told.error() << std::endl;
    }
}

// The pointer holds good only until slots_ next changes, so it is looked up anew for each message.
// An empty name would find the spare.
WebPhone::Impl::Slot* WebPhone::Impl::slotFor(const std::string& phone) {
    for (const auto& slot : slots_) {
        if (slot->phone == phone) {
            return slot.get();
        }
    }
    return nullptr;
}

// The first slot's port, or 0 when there are no slots, as after stop().
uint16_t WebPhone::Impl::phonePort() const {
    const auto ports = phonePorts();
    return ports.empty() ? 0 : ports.front();
}

std::vector<uint16_t> WebPhone::Impl::phonePorts() const {
    return onPhoneThread([this] {
        std::vector<uint16_t> out;
        for (const auto& slot : slots_) {
            out.push_back(slot->port);
        }
        return out;
    });
}

void WebPhone::Impl::attachPage(const std::string& phone,
                                std::function<void(uint32_t, std::string)> sender) {
    if (Slot* slot = slotFor(phone)) {
        // The sender has to be in place before the apps are sent, or that message would be
        // dropped. The model tells only changes, hence the remembered list.
        slot->camera.setPage(std::move(sender));
        if (!slot->activeApps.empty()) {
            slot->camera.sendToPage(rawValue(MessageType::activeApps), slot->activeApps);
        }
    }
}

void WebPhone::Impl::detachPage(const std::string& phone) {
    if (Slot* slot = slotFor(phone)) {
        // The page goes first; the model then shows the computer a phone whose camera is away,
        // with the lenses last reported.
        slot->camera.setPage(nullptr);
        slot->model->replaceSettings(unavailableSettings(*slot));
    }
}

std::shared_ptr<Settings> WebPhone::Impl::unavailableSettings(const Slot& slot) const {
    // The lenses stay listed so that the computer keeps its choices; only the camera is away.
    auto settings = slot.lastPageSettings ? std::make_shared<Settings>(*slot.lastPageSettings)
                                          : std::make_shared<Settings>();
    // Changed on a copy, so lastPageSettings still holds what the page itself said.
    settings->name = slot.name;
    settings->isCameraAvailable = false;
    settings->isCameraEnabled = false;
    return settings;
}

void WebPhone::Impl::receiveFromPage(const std::string& phone, uint32_t type,
                                     std::vector<uint8_t> payload) {
    Slot* slot = slotFor(phone);
    // A message for a phone that was revoked or whose page has detached is dropped.
    if (slot == nullptr || !slot->camera.hasPage()) {
        return;
    }
    switch (type) {
        case rawValue(MessageType::settings):
            if (auto settings = decodeSettings(std::span<const uint8_t>(payload))) {
                // Each phone by its own name, so that two of them can be told apart.
                settings->name = slot->name;
                // The slot and the model share this one object, so the name is put in beforehand.
                // Settings that cannot be decoded leave the previous ones standing.
                slot->lastPageSettings = settings;
                slot->model->replaceSettings(std::move(settings));
            }
            return;
        case rawValue(MessageType::video): {
            // The page may still be sending when the last subscriber has gone; such pictures end
            // here.
            if (!slot->camera.wanted() || payload.empty()) {
                return;
            }
            VideoFrame frame;
            // Has to be read before the next line moves the payload away. The receivers then share
            // one buffer that none of them can change.
            frame.isKeyframe = isIdrAccessUnit(payload);
            frame.accessUnit = std::make_shared<const std::vector<uint8_t>>(std::move(payload));
            slot->camera.deliver(frame);
            return;
        }
        default:
            return;  // the page has nothing else to say to the computer
    }
}

// Gives an empty string when pairing cannot be opened; the reason goes to the error log.
std::string WebPhone::Impl::pairingUrl() {
    auto url = server_->openPairing();
    if (!url) {
        std::cerr << "lumivar-web-phone: pairing does not open: " << url.error() << std::endl;
        return {};
    }
    return std::move(*url);
}

// Does its work once; later calls, such as the destructor's after an explicit stop, return at
// once. It also cleans up after a setUp() that failed halfway.
void WebPhone::Impl::stop() {
    if (stopped_) {
        return;
    }
    // The web side first, so that nothing more is handed to the phone thread.
    if (server_) {
        server_->stop();
    }
    // Only a service that got as far as serving removes the file. One turned away at the lock
    // would otherwise delete the endpoints of the service that is running.
    if (serving_ && !config_.endpointFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(config_.endpointFile, ignored);
    }
    const bool running = thread_.joinable();
    // Set before the slots are cleared, so a list of phones that is still queued cannot build new
    // ones.
    stopped_ = true;
    asio::post(context_, [this] {
        for (const auto& slot : slots_) {
            asio::error_code ignored;
            slot->acceptor.close(ignored);
        }
        slots_.clear();
    });
    // Without the guard run() returns as soon as the queued handlers are done, the clearing of the
    // slots among them.
    work_.reset();
    if (running) {
        thread_.join();
    } else {
        // No thread was ever started, so the clearing posted above is run here.
        context_.restart();
        context_.run();
    }
    lock_ = FileDescriptor();  // another service may start now
}

WebPhone::WebPhone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Stops first, because destroying a std::thread that was not joined ends the program.
WebPhone::~WebPhone() {
    stop();
}

Expected<std::unique_ptr<WebPhone>> WebPhone::start(const WebPhoneConfig& config) {
    auto impl = std::make_unique<Impl>(config);
    if (auto setUp = impl->setUp(); !setUp) {
        // Impl has no destructor that stops it, so a server already started or a lock already
        // taken has to be given up here.
        impl->stop();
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
// Waits for the phone thread, as phonePorts() does; webPort() asks the server directly.
uint16_t WebPhone::phonePort() const {
    return impl_->phonePort();
}
std::vector<uint16_t> WebPhone::phonePorts() const {
    return impl_->phonePorts();
}
Certificate WebPhone::certificate() const {
    return impl_->certificate();
}
std::vector<std::string> WebPhone::servedAddresses() const {
    return impl_->servedAddresses();
}
std::string WebPhone::pairingUrl() {
    return impl_->pairingUrl();
}

}  // namespace lumivar::webphone
