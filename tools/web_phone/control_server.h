// The server side of the control channel (shared/records/web_phone_control.h) on the web
// thread's Boost.Asio context: the socket made 0600 in the 0700 runtime folder, a client taken
// only when its credentials say it is this user, one JSON line per request answered with one
// line. A client whose line runs past kMaxControlRequestBytes without a newline, or that lets
// its replies pile up unread, is closed; no client ever holds up the thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "platform/system/expected.h"
#include "shared/records/web_phone_control.h"
#include "tools/web_phone/one_service.h"

namespace lumivar::webphone {

class ControlServer {
  public:
    // Does the request (a parsed one) and tells the state after it; on the context's thread.
    using Handler = std::function<ControlReply(const ControlRequest& request)>;

    // Listens on path, replacing a socket left there by a service that ended without removing
    // it. The caller holds the user's service lock, so that no other service binds meanwhile;
    // a socket that still answers means one runs anyway (kAnotherServiceRuns).
    [[nodiscard]] static Expected<std::shared_ptr<ControlServer>> start(
        boost::asio::io_context& context, const std::filesystem::path& path, Handler handler);

    // Closes the socket and every client and removes the socket file; on the context's thread.
    virtual void stop() = 0;
    virtual ~ControlServer() = default;
};

}  // namespace lumivar::webphone
