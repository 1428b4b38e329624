// lumivar-web-phone as a whole, runnable in-process: a phone whose camera is a page in the
// phone's browser. It serves that page over HTTPS, takes the page's WebSocket once its token
// is checked, and is, to the computer's processes, one more network phone on a loopback port
// (the phone model of tools/phone/model). Two threads: the web thread (Boost.Beast, TLS, the
// page) and the phone thread (standalone Asio, the phone model and the computer's
// connections); they only hand messages over to each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/system/expected.h"
#include "shared/link/channel/frame_header.h"
#include "tools/web_phone/certificate.h"

namespace lumivar::webphone {

struct WebPhoneConfig {
    // Where the page is served: loopback unless the user opens it to the LAN.
    std::string listenAddress = "127.0.0.1";
    uint16_t webPort = 47640;  // 0: any free port
    // The loopback port the computer's processes connect to (0: any free one).
    uint16_t phonePort = 0;
    std::filesystem::path pageFolder;    // index.html and phone.js
    std::filesystem::path configFolder;  // the certificate and the paired phones' tokens
    // Where the loopback endpoint is told to the user's processes; empty: nowhere.
    std::filesystem::path endpointFile;
    // Where the current pairing offer is told to the companion app; empty: nowhere.
    std::filesystem::path pairingFile;
    std::string name = "Browser Phone";
    // The largest WebSocket message the page may send: one frame of the link at most.
    size_t maxPageMessageBytes = kFrameHeaderSize + kMaxPayloadSize;
};

class WebPhone {
  public:
    // Why not when the page, the certificate, the tokens or a socket cannot be set up.
    [[nodiscard]] static Expected<std::unique_ptr<WebPhone>> start(const WebPhoneConfig& config);
    // Stops.
    ~WebPhone();
    WebPhone(const WebPhone&) = delete;
    WebPhone& operator=(const WebPhone&) = delete;

    // Ends every connection and both threads and removes the endpoint file; safe to call more
    // than once.
    void stop();

    [[nodiscard]] uint16_t webPort() const;
    [[nodiscard]] uint16_t phonePort() const;
    [[nodiscard]] const Certificate& certificate() const;
    // https://ADDRESS:PORT/#token=... with a new one-time pairing token, which the pairing file
    // then offers (until it expires, TokenStore::kPairingLifetime from now).
    [[nodiscard]] std::string pairingUrl();

    class Impl;

  private:
    explicit WebPhone(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivar::webphone
