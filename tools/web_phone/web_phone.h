// lumivar-web-phone as a whole, runnable in-process: phones whose cameras are pages in the
// phones' browsers. It serves that page over HTTPS, takes each page's WebSocket once its token
// is checked, and is, to the computer's processes, one network phone on a loopback port per
// paired phone (each a phone model of tools/phone/model), plus a port taken for the next phone
// to pair, where nothing listens until it has paired, so that processes that read the endpoint
// file before it paired find it too. The endpoint file lists them all, one line each. Two threads:
// the web thread (Boost.Beast, TLS, the pages, the token store and the control channel) and the
// phone thread (standalone Asio, the phone models and the computer's connections); they only hand
// messages over to each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "shared/link/channel/frame_header.h"
#include "tools/web_phone/certificate.h"

namespace lumivar::webphone {

struct WebPhoneConfig {
    // Where the page is served: this address only; empty: on loopback, and on the LAN addresses
    // networkAddresses gives while the LAN is open (page_server.h).
    std::string listenAddress = "127.0.0.1";
    // This computer's private LAN addresses (network_rule.h) when not given.
    std::function<std::vector<std::string>()> networkAddresses;
    uint16_t webPort = 47640;  // 0: any free port
    // The loopback port the computer's processes connect to (0: any free one).
    uint16_t phonePort = 0;
    std::filesystem::path pageFolder;    // index.html and phone.js
    std::filesystem::path configFolder;  // the certificate and the paired phones' tokens
    // Where the loopback endpoint is told to the user's processes; empty: nowhere.
    std::filesystem::path endpointFile;
    // Where the current pairing offer is told to the companion app; empty: nowhere.
    std::filesystem::path pairingFile;
    // The control channel's socket (web_phone_control.h); empty: none. The service's lock is
    // beside it (web-phone.lock): one service per user.
    std::filesystem::path controlSocket;
    // The phones' name as the computer shows it; empty: each its own, from its browser.
    std::string name;
    // The largest WebSocket message the page may send: one frame of the link at most.
    size_t maxPageMessageBytes = kFrameHeaderSize + kMaxPayloadSize;
};

class WebPhone {
  public:
    // Why not when the page, the certificate, the tokens or a socket cannot be set up, or
    // kAnotherServiceRuns (control_server.h) when this user's service runs already.
    [[nodiscard]] static Expected<std::unique_ptr<WebPhone>> start(const WebPhoneConfig& config);
    // Stops.
    ~WebPhone();
    WebPhone(const WebPhone&) = delete;
    WebPhone& operator=(const WebPhone&) = delete;

    // Ends every connection and both threads and removes the endpoint file, the pairing file
    // and the control socket; safe to call more than once.
    void stop();

    [[nodiscard]] uint16_t webPort() const;
    // The first phone's loopback port (the next phone to pair's while none is paired).
    [[nodiscard]] uint16_t phonePort() const;
    // Every phone's, as the endpoint file lists them: the paired ones in the order they were
    // paired, then the next one's.
    [[nodiscard]] std::vector<uint16_t> phonePorts() const;
    [[nodiscard]] Certificate certificate() const;
    // The addresses the page is served on now.
    [[nodiscard]] std::vector<std::string> servedAddresses() const;
    // Opens pairing: https://ADDRESS:PORT/#token=... with a new one-time pairing token, which
    // the pairing file then offers (until it expires, TokenStore::kPairingLifetime from now);
    // empty when pairing cannot open (as many phones paired as are kept).
    [[nodiscard]] std::string pairingUrl();

    class Impl;

  private:
    explicit WebPhone(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivar::webphone
