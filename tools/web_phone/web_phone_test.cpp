// lumivar-web-phone in-process, with pages played by hand over a real TLS WebSocket (Beast),
// computer processes played by framed clients on the loopback endpoints, and the app played by
// a client of the control socket: what a page sends reaches the computer untouched, what the
// computer asks reaches the page, two phones stream at once as two phones, a page that breaks
// the rules is let go while the computer's connection and a streaming page stay, and what the
// app asks (list, forget, pair, the LAN) is done.
#include "tools/web_phone/web_phone.h"

#include <gtest/gtest.h>

#include "shared/link/channel/peer_endpoints.h"
#include "shared/records/pairing_offer.h"
#include "shared/records/web_phone_control.h"
#include "tools/web_phone/network_rule.h"
#include "tools/web_phone/one_service.h"
#include "tools/web_phone/token_store.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/system/private_file.h"
#include "platform/testing/loopback_socket.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/testing/frame_client.h"
#include "tools/web_phone/testing/page_client.h"

namespace lumivar::webphone {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using namespace std::chrono_literals;
using phone::testing::FrameClient;
using Page = testing::PageClient;

// A picture as the page sends it: parameter sets, then an IDR slice (hand-made; the bytes after
// each header are not a decodable picture, which the relay does not look at).
const std::vector<uint8_t> kAccessUnit = {
    0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F,  // start code, SPS (nal_unit_type 7), profile, level
    0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,  // start code, PPS (8)
    0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00,  // start code, IDR slice (5)
};

const std::string kPageSettings = testing::pageSettings(1280, 720, 30);

std::string frameOf(uint32_t type, const std::string& payload) {
    return testing::pageFrame(type, payload);
}

// The app's side of the control channel, one blocking line at a time.
class ControlClient {
  public:
    using Local = net::local::stream_protocol;
    explicit ControlClient(const std::filesystem::path& path) { socket_.connect(path.string()); }

    void send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
    // The next reply; none once the service closed.
    std::optional<ControlReply> receive() {
        beast::error_code error;
        const size_t length = net::read_until(socket_, net::dynamic_buffer(buffer_), '\n', error);
        if (error) {
            return std::nullopt;
        }
        auto reply = parseControlReply(buffer_.substr(0, length));
        buffer_.erase(0, length);
        EXPECT_TRUE(reply) << reply.error();
        return reply ? std::optional(*reply) : std::nullopt;
    }
    ControlReply ask(const ControlRequest& request) {
        send(formatControlRequest(request));
        auto reply = receive();
        EXPECT_TRUE(reply) << "the service closed the channel";
        return reply.value_or(ControlReply{});
    }
    // Whether the service ends the connection (replies read on the way are dropped).
    bool closedByService() {
        std::array<char, 4096> bytes{};
        beast::error_code error;
        while (!error) {
            (void)socket_.read_some(net::buffer(bytes), error);
        }
        return error == net::error::eof || error == net::error::connection_reset;
    }

  private:
    net::io_context context_;
    Local::socket socket_{context_};
    std::string buffer_;
};

// Whether something listens on the loopback port.
bool listening(uint16_t port) {
    net::io_context context;
    net::ip::tcp::socket socket(context);
    beast::error_code refused;
    socket.connect({net::ip::make_address("127.0.0.1"), port}, refused);
    return !refused;
}

std::string tokenOf(const std::string& url) {
    return url.substr(url.find("#token=") + 7);
}

class WebPhoneService : public ::testing::Test {
  protected:
    void SetUp() override {
        startService();
        ASSERT_TRUE(service_);
        token_ = Page().pair(service_->webPort(), tokenOf(service_->pairingUrl()));
        ASSERT_EQ(token_.size(), 43u);
    }

    WebPhoneConfig config() const {
        WebPhoneConfig config;
        config.webPort = 0;
        config.pageFolder = LUMIVAR_WEB_PAGE_SOURCE_DIR;
        config.configFolder = folder_ / "config";
        config.endpointFile = endpointFile_;
        config.pairingFile = pairingFile_;
        config.controlSocket = controlSocket_;
        config.maxPageMessageBytes = kFrameHeaderSize + 64 * 1024;
        return config;
    }

    virtual void startService() {
        auto started = WebPhone::start(config());
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
    }

    // The ports the endpoint file lists, as the link reads them.
    std::vector<uint16_t> toldPorts() const {
        const auto contents = readPrivateFile(endpointFile_, 1024);
        const auto read = contents ? readLocalPhoneEndpoints(*contents)
                                   : Expected<std::vector<PeerEndpoint>>(Unexpected("none"));
        std::vector<uint16_t> ports;
        for (const auto& endpoint : read ? *read : std::vector<PeerEndpoint>{}) {
            ports.push_back(endpoint.port);
        }
        return ports;
    }

    std::string protocols() const { return testing::pageProtocols(token_); }

    // A computer process: connects, says it wants video from the phone, and gives the client.
    std::unique_ptr<FrameClient> computer(uint16_t port = 0) {
        auto client = std::make_unique<FrameClient>(
            phone::testing::connectLoopbackSocket(port != 0 ? port : service_->phonePort()));
        Device::State state;
        state.isActive = true;
        state.isTransmittingVideo = true;
        client->send(rawValue(MessageType::state), encodeJSON(state));
        return client;
    }

    // Reads the computer's messages until one of type arrives.
    static std::optional<Frame> receiveType(FrameClient& client, uint32_t type) {
        while (auto frame = client.receive()) {
            if (frame->type == type) {
                return frame;
            }
        }
        return std::nullopt;
    }

    const lumivar::testing::TemporaryFolder temporary_{"lumivar-web-phone"};
    const std::filesystem::path folder_ = temporary_.path();
    const std::filesystem::path pairingFile_ = folder_ / "runtime" / "web-phone.pairing";
    const std::filesystem::path endpointFile_ = folder_ / "runtime" / "web-phone.endpoint";
    const std::filesystem::path controlSocket_ = folder_ / "runtime" / "web-phone.control";
    std::unique_ptr<WebPhone> service_;
    std::string token_;
};

TEST_F(WebPhoneService, ThePairingFileOffersTheNewestTokenToThisUserOnlyAndGoesAtStop) {
    namespace fs = std::filesystem;
    const auto before = std::chrono::system_clock::now();
    const std::string first = service_->pairingUrl();
    const std::string second = service_->pairingUrl();
    ASSERT_NE(first, second);
    const auto offer = readPairingOffer(pairingFile_, before);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->url, second);
    EXPECT_EQ(offer->fingerprint, service_->certificate().fingerprint);
    EXPECT_GT(offer->expires, before + TokenStore::kPairingLifetime - std::chrono::seconds(2));
    EXPECT_EQ(offer->url.substr(0, offer->url.find('#')),
              "https://127.0.0.1:" + std::to_string(service_->webPort()) + "/");
    EXPECT_LE(offer->expires, std::chrono::system_clock::now() + TokenStore::kPairingLifetime);
    EXPECT_EQ(fs::status(pairingFile_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(pairingFile_.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // What the file offers is what pairs: the earlier token was replaced.
    EXPECT_TRUE(Page().pair(service_->webPort(), first.substr(first.find("#token=") + 7)).empty());
    EXPECT_EQ(
        Page().pair(service_->webPort(), offer->url.substr(offer->url.find("#token=") + 7)).size(),
        43u);
    // Used, it is replaced at once while pairing stays open, so that the app shows a good one.
    const auto next = readPairingOffer(pairingFile_, before);
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->url, offer->url);
    EXPECT_EQ(Page().pair(service_->webPort(), tokenOf(next->url)).size(), 43u);

    service_->stop();
    EXPECT_FALSE(fs::exists(pairingFile_));
    EXPECT_FALSE(fs::exists(endpointFile_));
    EXPECT_FALSE(fs::exists(controlSocket_));
}

TEST_F(WebPhoneService, PageAndComputerMeetThroughTheRelayUntouched) {
    Page page;
    ASSERT_EQ(page.open(service_->webPort(), protocols()), 101);
    page.send(frameOf(rawValue(MessageType::settings), kPageSettings));
    auto client = computer();
    // The computer sees the page's camera, and its wish for video reaches the page.
    bool available = false;
    while (!available) {
        const auto settings = receiveType(*client, rawValue(MessageType::settings));
        ASSERT_TRUE(settings);
        available = decodeSettings(std::span<const uint8_t>(settings->payload))->isCameraAvailable;
    }
    std::optional<Device::State> asked;
    while (!asked || !asked->isTransmittingVideo) {
        const auto state = page.receiveType(rawValue(MessageType::state));
        ASSERT_TRUE(state);
        asked = decodeState(*state);
    }
    page.send(
        frameOf(rawValue(MessageType::video), std::string(kAccessUnit.begin(), kAccessUnit.end())));
    const auto video = receiveType(*client, rawValue(MessageType::video));
    ASSERT_TRUE(video);
    EXPECT_EQ(std::vector<uint8_t>(video->payload.begin(), video->payload.end()), kAccessUnit);
}

TEST_F(WebPhoneService, APageThatBreaksTheRulesIsLetGoAndTheComputerKeepsItsConnection) {
    auto client = computer();
    struct Case {
        const char* name;
        std::string message;
        bool binary;
    } const cases[] = {
        {"a text message", "hello", false},
        {"shorter than a header", std::string(5, '\0'), true},
        {"another protocol version",
         [] {
             auto f = frameOf(rawValue(MessageType::settings), "{}");
             f[3] = 2;
             return f;
         }(),
         true},
        {"a length that is not the message's",
         frameOf(rawValue(MessageType::video), "abc").substr(0, kFrameHeaderSize + 1), true},
        {"larger than the largest message",
         frameOf(rawValue(MessageType::video), std::string(64 * 1024 + 1, 'x')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        ASSERT_EQ(page.open(service_->webPort(), protocols()), 101);
        page.send(c.message, c.binary);
        EXPECT_FALSE(page.receiveType(0)) << "the service closes the page";
    }
    // Nothing of that reached the computer, which is still connected and hears a good page.
    Page good;
    ASSERT_EQ(good.open(service_->webPort(), protocols()), 101);
    good.send(frameOf(rawValue(MessageType::settings), kPageSettings));
    good.send(
        frameOf(rawValue(MessageType::video), std::string(kAccessUnit.begin(), kAccessUnit.end())));
    bool available = false;
    while (!available) {
        const auto settings = receiveType(*client, rawValue(MessageType::settings));
        ASSERT_TRUE(settings) << "the computer's connection ended";
        available = decodeSettings(std::span<const uint8_t>(settings->payload))->isCameraAvailable;
    }
}

TEST_F(WebPhoneService, ASecondPageOrABadTokenIsRefusedWhileTheStreamingPageGoesOn) {
    Page streaming;
    ASSERT_EQ(streaming.open(service_->webPort(), protocols()), 101);
    streaming.send(frameOf(rawValue(MessageType::settings), kPageSettings));
    auto client = computer();
    ASSERT_TRUE(streaming.receiveType(rawValue(MessageType::state)));
    struct Case {
        const char* name;
        std::string protocols;
        int status;
    } const cases[] = {
        {"the same token again", protocols(), 409},
        {"a wrong token", "lumivar-link, lumivar-token." + std::string(43, 'Z'), 403},
        {"no token", "lumivar-link", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Page().upgradeStatus(service_->webPort(), c.protocols), c.status);
    }
    streaming.send(
        frameOf(rawValue(MessageType::video), std::string(kAccessUnit.begin(), kAccessUnit.end())));
    const auto video = receiveType(*client, rawValue(MessageType::video));
    ASSERT_TRUE(video) << "the streaming page lost nothing";
    EXPECT_EQ(video->payload.size(), kAccessUnit.size());
}

// Two phones, each with its own token, stream at once: each is its own phone to the computer,
// on its own loopback endpoint, and what each page sends reaches only its own phone's computer.
TEST_F(WebPhoneService, TwoPhonesStreamAtOnceAsTwoPhonesOfTheLink) {
    const std::string second = Page().pair(service_->webPort(), tokenOf(service_->pairingUrl()));
    ASSERT_EQ(second.size(), 43u);
    std::vector<uint16_t> ports;
    ASSERT_TRUE(lumivar::testing::waitUntil([&] {
        ports = toldPorts();
        return ports.size() == 3;
    })) << "two phones and the next one to pair";
    EXPECT_EQ(ports, service_->phonePorts());
    EXPECT_FALSE(listening(ports[2])) << "no phone there before one pairs";

    Page one;
    Page two;
    ASSERT_EQ(one.open(service_->webPort(), protocols()), 101);
    ASSERT_EQ(two.open(service_->webPort(), "lumivar-link, lumivar-token." + second), 101);
    EXPECT_EQ(Page().upgradeStatus(service_->webPort(), protocols()), 409)
        << "one page per phone still";
    one.send(frameOf(rawValue(MessageType::settings), kPageSettings));
    two.send(frameOf(rawValue(MessageType::settings), kPageSettings));
    auto first = computer(ports[0]);
    auto other = computer(ports[1]);
    for (Page* page : {&one, &two}) {
        std::optional<Device::State> asked;
        while (!asked || !asked->isTransmittingVideo) {
            const auto state = page->receiveType(rawValue(MessageType::state));
            ASSERT_TRUE(state);
            asked = decodeState(*state);
        }
    }
    std::string marked(kAccessUnit.begin(), kAccessUnit.end());
    one.send(frameOf(rawValue(MessageType::video), marked + "1"));
    two.send(frameOf(rawValue(MessageType::video), marked + "2"));
    const auto fromOne = receiveType(*first, rawValue(MessageType::video));
    const auto fromTwo = receiveType(*other, rawValue(MessageType::video));
    ASSERT_TRUE(fromOne && fromTwo);
    EXPECT_EQ(std::string(fromOne->payload.begin(), fromOne->payload.end()), marked + "1");
    EXPECT_EQ(std::string(fromTwo->payload.begin(), fromTwo->payload.end()), marked + "2");

    // The application using the first phone's camera is told to its page, and to a page of
    // that phone that connects later.
    first->send(rawValue(MessageType::clientApp), encodeClientApps({{"Meeting", ""}}));
    const auto apps = one.receiveType(rawValue(MessageType::activeApps));
    ASSERT_TRUE(apps);
    EXPECT_EQ(decodeActiveApps(*apps), (std::unordered_set<ActiveApp>{{"Meeting", ""}}));
    beast::get_lowest_layer(one.socket()).close();
    Page again;
    ASSERT_TRUE(lumivar::testing::waitUntil(
        [&] { return again.open(service_->webPort(), protocols()) == 101; }));
    const auto toldAgain = again.receiveType(rawValue(MessageType::activeApps));
    ASSERT_TRUE(toldAgain);
    EXPECT_EQ(decodeActiveApps(*toldAgain), (std::unordered_set<ActiveApp>{{"Meeting", ""}}));
}

// The app's requests over the control socket, each answered with the whole state after it.
TEST_F(WebPhoneService, TheControlChannelListsForgetsAndPairsPhones) {
    ControlClient app(controlSocket_);
    const auto now = std::chrono::system_clock::now();
    ControlReply reply = app.ask({ControlRequestKind::phones, "", false});
    ASSERT_EQ(reply.state.phones.size(), 1u);
    EXPECT_EQ(reply.state.phones[0].phone, "phone-1");
    EXPECT_EQ(reply.state.phones[0].name, "Browser Phone");
    EXPECT_LE(reply.state.phones[0].paired, now);
    EXPECT_GT(reply.state.phones[0].paired, now - std::chrono::minutes(1));
    EXPECT_FALSE(reply.state.phones[0].connected);
    EXPECT_TRUE(reply.state.pairing) << "still open after a phone paired";
    EXPECT_TRUE(reply.state.allowNetwork) << "on unless the user says no";
    EXPECT_TRUE(reply.error.empty()) << reply.error;

    // A second phone, named from its browser, and the first one's page connected.
    reply = app.ask({ControlRequestKind::pair, "", false});
    const auto offer = readPairingOffer(pairingFile_, now);
    ASSERT_TRUE(offer) << offer.error();
    const std::string pixel = Page().pair(
        service_->webPort(), tokenOf(offer->url),
        "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/123.0.0.0 Mobile Safari/537.36");
    ASSERT_EQ(pixel.size(), 43u);
    Page page;
    ASSERT_EQ(page.open(service_->webPort(), protocols()), 101);
    page.send(frameOf(rawValue(MessageType::settings), kPageSettings));
    auto client = computer(service_->phonePorts().at(0));
    ASSERT_TRUE(page.receiveType(rawValue(MessageType::state)));
    reply = app.ask({ControlRequestKind::phones, "", false});
    ASSERT_EQ(reply.state.phones.size(), 2u);
    EXPECT_TRUE(reply.state.phones[0].connected);
    EXPECT_EQ(reply.state.phones[1].phone, "phone-2");
    EXPECT_EQ(reply.state.phones[1].name, "Android phone (Chrome)");

    // Forgetting the first ends its page and its computer's connection and takes it off the
    // endpoint file; its token opens nothing any more.
    const uint16_t forgottenPort = service_->phonePorts().at(0);
    reply = app.ask({ControlRequestKind::forget, "phone-1", false});
    EXPECT_TRUE(reply.error.empty()) << reply.error;
    ASSERT_EQ(reply.state.phones.size(), 1u);
    EXPECT_EQ(reply.state.phones[0].phone, "phone-2");
    EXPECT_FALSE(page.receiveType(0)) << "the page is let go";
    EXPECT_FALSE(receiveType(*client, rawValue(MessageType::video))) << "the phone left";
    EXPECT_TRUE(lumivar::testing::waitUntil([&] {
        const auto ports = toldPorts();
        return ports.size() == 2 &&
               std::find(ports.begin(), ports.end(), forgottenPort) == ports.end();
    }));
    EXPECT_EQ(Page().upgradeStatus(service_->webPort(), protocols()), 403);
    EXPECT_FALSE(listening(forgottenPort));

    reply = app.ask({ControlRequestKind::forget, "phone-1", false});
    EXPECT_EQ(reply.error, "phone-1 is not paired");
    EXPECT_EQ(reply.state.phones.size(), 1u) << "the state as it was";

    reply = app.ask({ControlRequestKind::endPairing, "", false});
    EXPECT_FALSE(reply.state.pairing);
    EXPECT_FALSE(std::filesystem::exists(pairingFile_));
    EXPECT_TRUE(Page().pair(service_->webPort(), tokenOf(offer->url)).empty());

    // The choice about the LAN outlives the service.
    reply = app.ask({ControlRequestKind::allowNetwork, "", false});
    EXPECT_FALSE(reply.state.allowNetwork);
    service_->stop();
    startService();
    ControlClient again(controlSocket_);
    reply = again.ask({ControlRequestKind::phones, "", false});
    EXPECT_FALSE(reply.state.allowNetwork);
    EXPECT_FALSE(reply.state.pairing);
    ASSERT_EQ(reply.state.phones.size(), 1u) << "kept across starts";
    EXPECT_EQ(reply.state.phones[0].name, "Android phone (Chrome)");
}

// Several clients at once; one that sends garbage is told why, one whose line has no end or
// that reads none of its replies is closed, and the others are served all along.
TEST_F(WebPhoneService, ControlClientsAreServedTogetherAndTheMisbehavingOnesClosed) {
    ControlClient good(controlSocket_);
    ControlClient other(controlSocket_);
    good.send("{\"request\":\"phones\"\n");
    auto refused = good.receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "not a JSON object");
    EXPECT_EQ(refused->state.phones.size(), 1u) << "with the state";

    ControlClient endless(controlSocket_);
    endless.send(std::string(kMaxControlRequestBytes + 1, ' '));
    EXPECT_TRUE(endless.closedByService());

    ControlClient deaf(controlSocket_);
    const std::string requests = [] {
        std::string many;
        for (int index = 0; index < 1000; ++index) {
            many += formatControlRequest({ControlRequestKind::phones, "", false});
        }
        return many;
    }();
    beast::error_code ignored;
    for (int round = 0; round < 400; ++round) {
        try {
            deaf.send(requests);
        } catch (const std::exception&) {
            break;  // closed
        }
        if (round % 50 == 0) {
            EXPECT_TRUE(good.ask({ControlRequestKind::phones, "", false}).error.empty());
        }
    }
    EXPECT_TRUE(deaf.closedByService());
    EXPECT_TRUE(other.ask({ControlRequestKind::phones, "", false}).error.empty());
    EXPECT_TRUE(good.ask({ControlRequestKind::phones, "", false}).error.empty());
}

// One service per user: another one started says so and leaves the running one's files and
// channel alone; a socket left by a service that did not remove it is replaced.
TEST_F(WebPhoneService, ASecondServiceRefusesToStartAndAStaleSocketIsReplaced) {
    std::vector<uint16_t> endpoints;
    ASSERT_TRUE(lumivar::testing::waitUntil([&] {
        endpoints = toldPorts();
        return endpoints.size() == 2;  // the phone paired and the next one
    }));
    auto second = WebPhone::start(config());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kAnotherServiceRuns);
    EXPECT_EQ(toldPorts(), endpoints);
    EXPECT_TRUE(std::filesystem::exists(pairingFile_));
    ControlClient app(controlSocket_);
    EXPECT_EQ(app.ask({ControlRequestKind::phones, "", false}).state.phones.size(), 1u);

    service_->stop();
    {
        // What a killed service leaves: the socket's file, nobody listening.
        net::io_context context;
        net::local::stream_protocol::acceptor left(context);
        left.open(net::local::stream_protocol());
        left.bind(controlSocket_.string());
    }
    ASSERT_TRUE(std::filesystem::exists(controlSocket_));
    startService();
    ControlClient again(controlSocket_);
    EXPECT_EQ(again.ask({ControlRequestKind::phones, "", false}).state.phones.size(), 1u);
    EXPECT_EQ(std::filesystem::status(controlSocket_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// With no address named, the page is served on loopback always and on the LAN only while
// pairing is open or paired phones may use it. The LAN here is a second loopback address.
class WebPhoneOnTheLan : public WebPhoneService {
  protected:
    void SetUp() override {
        // Only where the system lets 127.0.0.2 be listened on, as Linux does.
        net::io_context context;
        net::ip::tcp::acceptor probe(context);
        beast::error_code failure;
        probe.open(net::ip::tcp::v4(), failure);
        probe.bind({net::ip::make_address("127.0.0.2"), 0}, failure);
        if (failure) {
            GTEST_SKIP() << "127.0.0.2 cannot be listened on: " << failure.message();
        }
        startService();
    }
    void startService() override {
        WebPhoneConfig lan = config();
        lan.listenAddress.clear();
        lan.networkAddresses = [] { return std::vector<std::string>{kLan}; };
        auto started = WebPhone::start(lan);
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
    }
    bool lanServed() const {
        const auto served = service_->servedAddresses();
        return std::find(served.begin(), served.end(), kLan) != served.end();
    }
    static constexpr const char* kLan = "127.0.0.2";
};

TEST_F(WebPhoneOnTheLan, TheLanIsOpenWhilePairingOrWhilePairedPhonesAreAllowed) {
    EXPECT_EQ(service_->servedAddresses(), std::vector<std::string>{"127.0.0.1"})
        << "nobody paired, no pairing";
    const std::string before = service_->certificate().fingerprint;

    // Pairing opens the LAN, which the certificate then names and the pairing address offers.
    const std::string url = service_->pairingUrl();
    EXPECT_TRUE(lanServed());
    EXPECT_EQ(url.substr(0, url.find('#')),
              "https://127.0.0.2:" + std::to_string(service_->webPort()) + "/");
    const Certificate remade = service_->certificate();
    EXPECT_NE(remade.fingerprint, before);
    const auto named = certificateAddresses(remade);
    EXPECT_NE(std::find(named.begin(), named.end(), kLan), named.end());
    token_ = Page(kLan).pair(service_->webPort(), tokenOf(url));
    ASSERT_EQ(token_.size(), 43u);

    ControlClient app(controlSocket_);
    EXPECT_FALSE(app.ask({ControlRequestKind::endPairing, "", false}).state.pairing);
    EXPECT_TRUE(lanServed()) << "a paired phone, allowed";
    Page overLan(kLan);
    ASSERT_EQ(overLan.open(service_->webPort(), protocols()), 101);
    EXPECT_EQ(Page().upgradeStatus(service_->webPort(), protocols()), 409) << "one page a phone";

    EXPECT_FALSE(app.ask({ControlRequestKind::allowNetwork, "", false}).state.allowNetwork);
    EXPECT_FALSE(lanServed());
    EXPECT_FALSE(overLan.receiveType(0)) << "a page on the LAN goes with it";
    EXPECT_EQ(Page(kLan).open(service_->webPort(), protocols()), 0);
    Page local;
    EXPECT_EQ(local.open(service_->webPort(), protocols()), 101) << "loopback stays";

    EXPECT_TRUE(app.ask({ControlRequestKind::pair, "", false}).state.pairing);
    EXPECT_TRUE(lanServed()) << "pairing opens it whatever the choice";
    EXPECT_EQ(service_->certificate().fingerprint, remade.fingerprint) << "still named";
    app.ask({ControlRequestKind::endPairing, "", false});
    EXPECT_FALSE(lanServed());
    app.ask({ControlRequestKind::allowNetwork, "", true});
    EXPECT_TRUE(lanServed());
    app.ask({ControlRequestKind::forget, "phone-1", false});
    EXPECT_FALSE(lanServed()) << "no phone left to serve";
}

}  // namespace
}  // namespace lumivar::webphone
