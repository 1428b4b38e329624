/*
 * Speaks the page's half of the service's HTTPS and WebSocket interface with blocking calls.
 * pair() trades a one-time token for a long-lived one, pageProtocols() wraps that for the upgrade,
 * and open() sets up the socket that send(), receive() and receiveType() work on; they need an
 * open() that answered 101. pair() and upgradeStatus() each use a connection of their own that
 * ends with the call, so an open socket is left alone. Calls that take an error code report
 * failure by their return value, the others throw.
 */
#include "tools/web_phone/testing/page_client.h"

#include <chrono>
#include <regex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "shared/link/channel/frame_header.h"

namespace lumivar::webphone::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using namespace std::chrono_literals;

namespace {

// More than any 1080p access unit, and a 4K IDR picture in a few writes.
constexpr size_t kWriteBufferBytes = 1u << 20;

}  // namespace

// The header holds the payload's size in 32 bits. Payloads are handled by length, so zero bytes in
// them are kept, and an empty payload gives the header alone.
std::string pageFrame(uint32_t type, std::string_view payload) {
    const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
    std::string frame(header.begin(), header.end());
    frame += payload;
    return frame;
}

// A browser's WebSocket can't be given headers of its own, so the token travels as a second name
// in the subprotocol list.
std::string pageProtocols(const std::string& token) {
    return "lumivar-link, lumivar-token." + token;
}

std::string pageSettings(int width, int height, int fps) {
    // The sizes phone.js offers, those the camera reaches.
    constexpr std::pair<int, int> kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    nlohmann::json formats = nlohmann::json::array();
    for (const auto& [w, h] : kSizes) {
        // Both sides have to fit: 1280 x 720 offers 640 x 480 and 1280 x 720. Below 640 x 480 the
        // list of formats is empty, while activeResolution still names the size asked for.
        if (w <= width && h <= height) {
            formats.push_back(
                {{"maxZoom", 1},
                 {"minZoom", 1},
                 {"frameRateRange", {{"minimumFrameRate", 1}, {"maximimFrameRate", fps}}},
                 {"resolution", {{"width", w}, {"height", h}}}});
        }
    }
    // The same object serves as the active lens and as the one available camera, so the two can't
    // disagree.
    const nlohmann::json lens = {{"name", "fake_device_0"},
                                 {"type", {{"name", "BrowserCamera"}}},
                                 {"availableFormats", formats},
                                 {"isFlashAvailable", false},
                                 {"position", 0}};
    const nlohmann::json settings = {
        {"name", "Browser Phone"},
        {"isCameraEnabled", true},
        {"isMicrophoneEnabled", false},
        {"isFlashEnabled", false},
        {"activeLens", lens},
        {"activeResolution", {{"width", width}, {"height", height}}},
        {"activeFPS", fps},
        {"isMirrored", false},
        {"zoomLevel", 1},
        {"isCameraAvailable", true},
        {"isMicrophoneAvailable", false},
        {"availableCameras", nlohmann::json::array({lens})},
    };
    return settings.dump();
}

PageClient::PageClient(std::string host) : host_(std::move(host)) {}
PageClient::~PageClient() = default;

// Written out as a plain HTTP/1.1 request, since the WebSocket handshake of open() gives back no
// status for a refusal.
int PageClient::upgradeStatus(uint16_t port, const std::string& protocols) {
    beast::ssl_stream<beast::tcp_stream> stream(context_, tls_);
    beast::get_lowest_layer(stream).connect(
        net::ip::tcp::endpoint(net::ip::make_address(host_), port));
    beast::get_lowest_layer(stream).expires_after(20s);
    stream.handshake(ssl::stream_base::client);
    http::request<http::empty_body> request{http::verb::get, "/link", 11};
    request.set(http::field::host, host_);
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    // The protocol requires a key. A constant does here, as the Sec-WebSocket-Accept of the answer
    // isn't checked.
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_protocol, protocols);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> response;
    response.skip(false);
    beast::error_code error;
    // The header is enough for the status. After a 101 no HTTP body follows, and a refusal's text
    // would be an error for a parser of empty_body.
    http::read_header(stream, buffer, response, error);
    // The 0 covers an answer that can't be read; a failed connect or TLS handshake has thrown
    // before this.
    return error ? 0 : response.get().result_int();
}

int PageClient::open(uint16_t port, const std::string& protocols) {
    // A fresh stream for each call, as one that has been closed can't be opened again. An earlier
    // socket is dropped, and references taken from socket() with it.
    socket_ = std::make_unique<Socket>(context_, tls_);
    auto& tcp = beast::get_lowest_layer(*socket_);
    beast::error_code refused;
    tcp.connect(net::ip::tcp::endpoint(net::ip::make_address(host_), port), refused);
    if (refused) {
        return 0;
    }
    // Browsers send without Nagle's delay.
    tcp.socket().set_option(net::ip::tcp::no_delay(true));
    tcp.expires_after(20s);
    socket_->next_layer().handshake(ssl::stream_base::client);
    // A browser masks a message whole and hands it to TLS in one write; Beast's client masks
    // into this buffer and writes one piece of a frame per fill (4 KiB unless told).
    socket_->write_buffer_bytes(kWriteBufferBytes);
    // The stream keeps this function, so protocols is captured by copy. It runs while the upgrade
    // request is being built and therefore has to be set before the handshake.
    socket_->set_option(websocket::stream_base::decorator([protocols](websocket::request_type& r) {
        r.set(http::field::sec_websocket_protocol, protocols);
    }));
    websocket::response_type response;
    beast::error_code error;
    socket_->handshake(response, host_, "/link", error);
    // The 20 seconds were for setting up. Left in force, they would end asynchronous operations a
    // caller later starts through socket().
    tcp.expires_never();
    // A browser sends each message as one frame.
    socket_->auto_fragment(false);
    socket_->binary(true);
    // Beast reports a declined upgrade as an error, so a refusal's status comes out as 0 too;
    // upgradeStatus() shows it.
    return error ? 0 : response.result_int();
}

void PageClient::send(const std::string& bytes, bool binary) {
    // Set for each message, so that a text message doesn't change the kind of the next one.
    socket_->binary(binary);
    socket_->write(net::buffer(bytes));
}

std::optional<std::pair<uint32_t, std::string>> PageClient::receive() {
    beast::flat_buffer buffer;
    beast::error_code error;
    // Reads one whole message, however many WebSocket frames it came in.
    socket_->read(buffer, error);
    if (error) {
        return std::nullopt;
    }
    const std::string bytes = beast::buffers_to_string(buffer.data());
    // Too short to hold a header: answered like a closed connection, which also ends
    // receiveType().
    if (bytes.size() < kFrameHeaderSize) {
        return std::nullopt;
    }
    const FrameHeader header = decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize>(
        reinterpret_cast<const uint8_t*>(bytes.data()), kFrameHeaderSize));
    return std::pair{header.type, bytes.substr(kFrameHeaderSize)};
}

// Messages of other types are dropped on the way. A caller waiting for two types has to ask for
// them in the order they arrive.
std::optional<std::string> PageClient::receiveType(uint32_t type) {
    while (auto message = receive()) {
        if (message->first == type) {
            return message->second;
        }
    }
    return std::nullopt;
}

std::string PageClient::pair(uint16_t port, const std::string& oneTime,
                             const std::string& userAgent) {
    beast::ssl_stream<beast::tcp_stream> stream(context_, tls_);
    beast::get_lowest_layer(stream).connect(
        net::ip::tcp::endpoint(net::ip::make_address(host_), port));
    beast::get_lowest_layer(stream).expires_after(20s);
    stream.handshake(ssl::stream_base::client);
    http::request<http::empty_body> request{http::verb::post, "/pair", 11};
    request.set(http::field::host, host_);
    request.set(http::field::authorization, "Bearer " + oneTime);
    if (!userAgent.empty()) {
        request.set(http::field::user_agent, userAgent);
    }
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    std::smatch match;
    // The match points into this string, so the body is held in a variable that outlives it.
    const std::string body = response.body();
    // Takes what stands between the quotes: {"token":"abc"} gives abc. The pattern allows no space
    // around the colon. The status isn't looked at; a body without a token counts as a refusal.
    return std::regex_search(body, match, std::regex("\"token\":\"([^\"]+)\"")) ? match[1].str()
                                                                                : "";
}

}  // namespace lumivar::webphone::testing
