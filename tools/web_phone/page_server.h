// The web side of the browser phone: the page over HTTPS, pairing, and the page's WebSocket,
// with Boost.Beast on its own thread. It knows nothing of the phone model: it hands what the
// page sends to the callbacks, on its thread, and gives them a sender for the page that any
// thread may call. One page at a time; a second is refused while one is connected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "tools/web_phone/certificate.h"

namespace lumivar::webphone {

struct PageServerConfig {
    std::string listenAddress = "127.0.0.1";
    uint16_t port = 0;  // 0: any free one
    Certificate certificate;
    std::string indexPage;  // index.html, its {{fingerprint}} filled in
    std::string script;     // phone.js
    std::filesystem::path tokenFile;
    size_t maxMessageBytes = 0;  // of one WebSocket message from the page
};

class PageServer {
  public:
    // Queues one message of the link (type and payload) for the page; safe from any thread,
    // dropped once that page is gone.
    using PageSender = std::function<void(uint32_t type, std::string payload)>;
    struct Callbacks {
        std::function<void(const std::string& phone, PageSender sender)> opened;
        // One frame of the link from the page, its header checked.
        std::function<void(uint32_t type, std::vector<uint8_t> payload)> message;
        std::function<void()> closed;
    };

    // Why not when the tokens cannot be read or the address not listened on.
    [[nodiscard]] static Expected<std::unique_ptr<PageServer>> start(PageServerConfig config,
                                                                     Callbacks callbacks);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Ends every connection and the thread; safe to call more than once.
    void stop();
    [[nodiscard]] uint16_t port() const;
    // A new one-time pairing token (the earlier one no longer pairs). Never from the callbacks.
    [[nodiscard]] std::string issuePairingToken();

    class Impl;

  private:
    explicit PageServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumivar::webphone
