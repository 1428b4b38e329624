// The web side of the browser phone: the page over HTTPS, pairing, the pages' WebSockets and the
// app's control channel, with Boost.Beast on its own thread, which owns the token store. It
// knows nothing of the phone model: it hands what each page sends to the callbacks, on its
// thread, and gives them a sender for the page that any thread may call. Each paired phone may
// have one page connected at a time; another page on the same token is refused while one is.
//
// Where it listens: the listen addresses always; besides, where networkAddresses is given, on
// the addresses it returns while the LAN is open (network_rule.h), looked at again every
// networkCheck and at every change of pairing or of the paired phones. A LAN address the
// certificate does not name has a new certificate made, naming it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "shared/records/web_phone_control.h"
#include "tools/web_phone/certificate.h"

namespace lumivar::webphone {

struct PageServerConfig {
    std::vector<std::string> listenAddresses{"127.0.0.1"};
    // The LAN addresses to serve on while the LAN is open; none given: never by itself.
    std::function<std::vector<std::string>()> networkAddresses;
    std::chrono::milliseconds networkCheck{2000};
    uint16_t port = 0;  // 0: any free one
    Certificate certificate;
    // Where a certificate made for new LAN addresses is kept, and what it names besides them.
    CertificateFiles certificateFiles;
    std::vector<std::string> certificateNames;
    std::string indexPage;  // index.html, where {{fingerprint}} is replaced by the certificate's
    std::string script;     // phone.js
    // The paired phones' tokens and whether they may use the LAN are kept here.
    std::filesystem::path configFolder;
    // Where the pairing offer is told to the app; empty: nowhere.
    std::filesystem::path pairingFile;
    // The control channel's socket; empty: none.
    std::filesystem::path controlSocket;
    size_t maxMessageBytes = 0;  // of one WebSocket message from a page
};

class PageServer {
  public:
    // Queues one message of the link (type and payload) for the page; safe from any thread,
    // dropped once that page is gone.
    using PageSender = std::function<void(uint32_t type, std::string payload)>;
    struct Callbacks {
        std::function<void(const std::string& phone, PageSender sender)> opened;
        // One frame of the link from the phone's page, its header checked.
        std::function<void(const std::string& phone, uint32_t type, std::vector<uint8_t> payload)>
            message;
        std::function<void(const std::string& phone)> closed;
        // The paired phones, in the order they were paired: once at start and after each change.
        std::function<void(const std::vector<PairedPhone>& phones)> phones;
    };

    // Why not when the tokens cannot be read or an address or the control socket cannot be
    // listened on.
    [[nodiscard]] static Expected<std::unique_ptr<PageServer>> start(PageServerConfig config,
                                                                     Callbacks callbacks);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Ends every connection and the thread, removes the pairing file and the control socket;
    // safe to call more than once.
    void stop();
    [[nodiscard]] uint16_t port() const;
    // The certificate in use now. Never from the callbacks (as the calls below).
    [[nodiscard]] Certificate certificate() const;
    // Opens pairing with a new one-time token (the earlier one no longer pairs), as the control
    // channel's "pair" does: https://ADDRESS:PORT/#token=..., or why not.
    [[nodiscard]] Expected<std::string> openPairing();
    // The addresses listened on now, the listen addresses first.
    [[nodiscard]] std::vector<std::string> servedAddresses() const;

    class Impl;

  private:
    explicit PageServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumivar::webphone
