// lumivar-web-phone in-process, with a page played by hand over a real TLS WebSocket (Beast)
// and a computer process played by a framed client on the loopback endpoint: what the page
// sends reaches the computer untouched, what the computer asks reaches the page, and a page
// that breaks the rules is let go while the computer's connection and a streaming page stay.
#include "tools/web_phone/web_phone.h"

#include <gtest/gtest.h>

#include "shared/records/pairing_offer.h"
#include "tools/web_phone/token_store.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <regex>

#include "platform/testing/loopback_socket.h"
#include "platform/testing/temporary_folder.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/testing/frame_client.h"

namespace lumivar::webphone {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using namespace std::chrono_literals;
using phone::testing::FrameClient;

// A picture as the page sends it: parameter sets, then an IDR slice (hand-made; the bytes after
// each header are not a decodable picture, which the relay does not look at).
const std::vector<uint8_t> kAccessUnit = {
    0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F,  // start code, SPS (nal_unit_type 7), profile, level
    0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,  // start code, PPS (8)
    0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00,  // start code, IDR slice (5)
};

const char* kPageSettings = R"({"name":"Browser Phone","isCameraEnabled":true,
  "isMicrophoneEnabled":false,"isFlashEnabled":false,
  "activeResolution":{"width":1280,"height":720},"activeFPS":30,"isMirrored":false,
  "zoomLevel":1,"isCameraAvailable":true,"isMicrophoneAvailable":false,
  "availableCameras":[{"name":"fake_device_0","type":{"name":"BrowserCamera"},
  "availableFormats":[{"maxZoom":1,"minZoom":1,
  "frameRateRange":{"minimumFrameRate":1,"maximimFrameRate":30},
  "resolution":{"width":1280,"height":720}}],"isFlashAvailable":false,"position":0}]})";

std::string frameOf(uint32_t type, const std::string& payload) {
    const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
    return std::string(header.begin(), header.end()) + payload;
}

class Page {
  public:
    using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // The status the service answers a WebSocket upgrade with these subprotocols, read as plain
    // HTTP so that a refusal's status is seen.
    int upgradeStatus(uint16_t port, const std::string& protocols) {
        beast::ssl_stream<beast::tcp_stream> stream(context_, tls_);
        beast::get_lowest_layer(stream).connect(
            net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(stream).expires_after(20s);
        stream.handshake(ssl::stream_base::client);
        http::request<http::empty_body> request{http::verb::get, "/link", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::sec_websocket_version, "13");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        request.set(http::field::sec_websocket_protocol, protocols);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> response;
        response.skip(false);
        beast::error_code error;
        http::read_header(stream, buffer, response, error);
        return error ? 0 : response.get().result_int();
    }

    // The page's WebSocket with these subprotocols: 101 when it is open, else 0.
    int open(uint16_t port, const std::string& protocols) {
        socket_ = std::make_unique<Socket>(context_, tls_);
        beast::get_lowest_layer(*socket_).connect(
            net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(*socket_).expires_after(20s);
        socket_->next_layer().handshake(ssl::stream_base::client);
        socket_->set_option(
            websocket::stream_base::decorator([protocols](websocket::request_type& r) {
                r.set(http::field::sec_websocket_protocol, protocols);
            }));
        websocket::response_type response;
        beast::error_code error;
        socket_->handshake(response, "127.0.0.1", "/link", error);
        socket_->binary(true);
        return error ? 0 : response.result_int();
    }

    void send(const std::string& bytes, bool binary = true) {
        socket_->binary(binary);
        socket_->write(net::buffer(bytes));
    }

    // The next message's type and payload; none once the server closed.
    std::optional<std::pair<uint32_t, std::string>> receive() {
        beast::flat_buffer buffer;
        beast::error_code error;
        socket_->read(buffer, error);
        if (error) {
            return std::nullopt;
        }
        const std::string bytes = beast::buffers_to_string(buffer.data());
        const FrameHeader header = decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize>(
            reinterpret_cast<const uint8_t*>(bytes.data()), kFrameHeaderSize));
        return std::pair{header.type, bytes.substr(kFrameHeaderSize)};
    }

    // Reads until a message of type arrives; its payload, or none when the server closed.
    std::optional<std::string> receiveType(uint32_t type) {
        while (auto message = receive()) {
            if (message->first == type) {
                return message->second;
            }
        }
        return std::nullopt;
    }

    // The long-lived token for a one-time one, over HTTPS as the page asks.
    std::string pair(uint16_t port, const std::string& oneTime) {
        beast::ssl_stream<beast::tcp_stream> stream(context_, tls_);
        beast::get_lowest_layer(stream).connect(
            net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        stream.handshake(ssl::stream_base::client);
        http::request<http::empty_body> request{http::verb::post, "/pair", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::authorization, "Bearer " + oneTime);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        std::smatch match;
        const std::string body = response.body();
        return std::regex_search(body, match, std::regex("\"token\":\"([^\"]+)\"")) ? match[1].str()
                                                                                    : "";
    }

  private:
    net::io_context context_;
    // The test talks to its own service on loopback; the certificate is tested elsewhere.
    ssl::context tls_{ssl::context::tls_client};
    std::unique_ptr<Socket> socket_;
};

class WebPhoneService : public ::testing::Test {
  protected:
    void SetUp() override {
        WebPhoneConfig config;
        config.webPort = 0;
        config.pageFolder = LUMIVAR_WEB_PAGE_SOURCE_DIR;
        config.configFolder = folder_ / "config";
        config.endpointFile = folder_ / "runtime" / "web-phone.endpoint";
        config.pairingFile = pairingFile_;
        config.maxPageMessageBytes = kFrameHeaderSize + 64 * 1024;
        auto started = WebPhone::start(config);
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
        const std::string url = service_->pairingUrl();
        token_ = Page().pair(service_->webPort(), url.substr(url.find("#token=") + 7));
        ASSERT_EQ(token_.size(), 43u);
    }

    std::string protocols() const { return "lumivar-link, lumivar-token." + token_; }

    // A computer process: connects, says it wants video from the phone, and gives the client.
    std::unique_ptr<FrameClient> computer() {
        auto client = std::make_unique<FrameClient>(
            phone::testing::connectLoopbackSocket(service_->phonePort()));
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

    service_->stop();
    EXPECT_FALSE(fs::exists(pairingFile_));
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

}  // namespace
}  // namespace lumivar::webphone
