/*
 * Moves frames between a socket and its owner with two independent chains of asynchronous calls:
 * readMore() and onRead() feed the frame reader, while send(), writeNext() and onWritten() drain
 * the outbox. Both chains stop at closed_, which close() sets for good. Errors from either chain
 * go through fail(), which closes first and then tells the owner.
 */
#include "shared/link/channel/internal/link_connection.h"

#include <exception>
#include <utility>

#include "shared/link/channel/internal/link_log.h"

namespace lumivar {

LinkConnection::LinkConnection(Socket socket, size_t maxUnsentBytes, Handlers handlers)
    : socket_(std::move(socket)), maxUnsent_(maxUnsentBytes), handlers_(std::move(handlers)) {}

// Separate from the constructor because readMore() calls shared_from_this(), which needs a
// shared_ptr that already owns the connection.
void LinkConnection::start() {
    readMore();
}

void LinkConnection::send(uint32_t type, std::string payload) {
    if (closed_) {
        return;
    }
    const size_t size = kFrameHeaderSize + payload.size();
    outbox_.push_back(
        {encodeFrameHeader(type, static_cast<uint32_t>(payload.size())), std::move(payload)});
    unsent_ += size;
    // unsent_ includes headers and the frame now being written. A total of exactly maxUnsent_ is
    // accepted; one byte more ends the connection.
    if (unsent_ > maxUnsent_) {
        fail(
            {"more than " + std::to_string(maxUnsent_) + " bytes unsent; the peer is not reading"});
        return;
    }
    // A size of one means the queue was empty, so no write is in flight. Otherwise onWritten()
    // reaches this frame in its turn.
    if (outbox_.size() == 1) {
        writeNext();
    }
}

void LinkConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    outbox_.clear();
    unsent_ = 0;
}

void LinkConnection::readMore() {
    const std::span<uint8_t> target = reader_.nextBuffer();
    socket_.async_read_some(
        asio::buffer(target.data(), target.size()),
        [self = shared_from_this()](const asio::error_code& error, size_t count) {
            self->onRead(error, count);
        });
}

void LinkConnection::onRead(const asio::error_code& error, size_t count) {
    try {
        if (closed_) {
            return;
        }
        if (error) {
            const bool cut = error == asio::error::eof && reader_.midFrame();
            fail({cut                         ? "closed in the middle of a frame"
                  : error == asio::error::eof ? "closed by the peer"
                                              : error.message()});
            return;
        }
        const auto refused =
            reader_.commit(count, [this](Frame&& frame) { handlers_.onFrame(std::move(frame)); });
        if (refused) {
            fail({std::string(describe(*refused)), true});
            return;
        }
        // onFrame may have called close() during commit(), so the flag is tested again before
        // another read starts.
        if (!closed_) {
            readMore();
        }
    } catch (const std::exception& e) {
        fail({std::string("read failed: ") + e.what()});
    }
}

void LinkConnection::writeNext() {
    const Outgoing& next = outbox_.front();
    // The buffers point into the front element. Adding to the back of a deque leaves that element
    // in place, and onWritten() removes it only once the write has ended.
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(next.header),
                                                    asio::buffer(next.payload)};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                          self->onWritten(error);
                      });
}

void LinkConnection::onWritten(const asio::error_code& error) {
    try {
        if (closed_) {
            return;
        }
        if (error) {
            fail({"write failed: " + error.message()});
            return;
        }
        unsent_ -= kFrameHeaderSize + outbox_.front().payload.size();
        outbox_.pop_front();
        if (!outbox_.empty()) {
            writeNext();
        }
    } catch (const std::exception& e) {
        fail({std::string("write failed: ") + e.what()});
    }
}

void LinkConnection::fail(const ConnectionEnd& end) {
    if (closed_) {
        return;
    }
    close();
    // Taken out before handlers_ is emptied, so that it can still be called.
    auto onClosed = std::move(handlers_.onClosed);
    handlers_ = {};
    if (onClosed) {
        onClosed(end);
    }
}

}  // namespace lumivar
