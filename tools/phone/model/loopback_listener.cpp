#include "tools/phone/model/loopback_listener.h"

#include <string>

namespace lumivar::phone {

Expected<void> listenOnLoopback(asio::ip::tcp::acceptor& acceptor, uint16_t port) {
    asio::error_code failure;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) {
        acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor.bind(endpoint, failure);
    }
    if (!failure) {
        acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        return Unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                          failure.message());
    }
    return {};
}

}  // namespace lumivar::phone
