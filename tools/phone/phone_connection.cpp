/*
 * Moves framed messages over one socket with asio: a chain of reads feeds the frame reader, and a
 * chain of writes empties the queue. Each completion handler starts the next step and holds a
 * shared pointer to the connection, so the object must be owned by a shared_ptr before start() is
 * called. sendJSON() and sendVideo() only add to the queue and wake the write chain when it is
 * idle. fail() and close() clear _open, which each handler checks before it does anything else.
 */
#include "tools/phone/phone_connection.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace lumivar::phone {

PhoneConnection::PhoneConnection(uint64_t id, Socket socket, ConnectionLimits limits)
    : _id(id), _socket(std::move(socket)), _limits(limits) {}

void PhoneConnection::start(MessageHandler onMessage, CloseHandler onClose) {
    _onMessage = std::move(onMessage);
    _onClose = std::move(onClose);
    readMore();
}

void PhoneConnection::readMore() {
    _socket.async_read_some(
        asio::buffer(_readBuffer),
        [self = shared_from_this()](const asio::error_code& error, size_t count) {
            // Closing the socket makes a pending read finish with an error; returning here keeps
            // that from being reported as a failure.
            if (!self->_open) {
                return;
            }
            if (error) {
                self->fail(error == asio::error::eof ? "closed by the Mac" : error.message());
                return;
            }
            const auto refused =
                self->_reader.feed({self->_readBuffer.data(), count}, [&self](Frame&& frame) {
                    // One read may hold several frames, and the handler of an earlier one may
                    // close the connection; the rest are then dropped.
                    if (self->_open) {
                        self->_onMessage(std::move(frame));
                    }
                });
            if (refused) {
                self->fail("bad frame: " + std::string(describe(*refused)));
                return;
            }
            if (self->_open) {
                self->readMore();
            }
        });
}

void PhoneConnection::sendJSON(uint32_t type, std::string text) {
    if (!_open) {
        return;
    }
    // Checked before queueing, with the new text counted in: with a limit of 1000 and 990 waiting,
    // 10 more bytes fit and 11 end the connection.
    if (_queuedJSONBytes + text.size() > _limits.maxQueuedJSONBytes) {
        fail("the Mac does not read its messages");
        return;
    }
    // Braced initialisers run from left to right, so the size is read before the text is moved
    // away.
    Outgoing message{encodeFrameHeader(type, static_cast<uint32_t>(text.size())), std::move(text),
                     nullptr};
    _queuedJSONBytes += message.text.size();
    enqueue(std::move(message));
}

bool PhoneConnection::sendVideo(uint32_t type, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!_open) {
        return false;
    }
    // bytes must not be null. Both checks come before the count goes up, so a refused frame leaves
    // no trace.
    if (_queuedVideo >= _limits.maxQueuedVideoFrames || bytes->size() > kMaxPayloadSize) {
        return false;
    }
    ++_queuedVideo;
    enqueue({encodeFrameHeader(type, static_cast<uint32_t>(bytes->size())), {}, std::move(bytes)});
    return true;
}

void PhoneConnection::enqueue(Outgoing message) {
    _queue.push_back(std::move(message));
    // While a write is in flight its handler picks up the new message; starting a second one would
    // mix the bytes of two messages.
    if (!_writing) {
        writeNext();
    }
}

void PhoneConnection::writeNext() {
    if (_queue.empty() || !_open) {
        _writing = false;
        return;
    }
    _writing = true;
    // The buffers point into the queue's front entry. Adding to the back of a deque does not move
    // it, so it must just stay queued until the handler runs.
    const Outgoing& front = _queue.front();
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(front.header),
        front.bytes ? asio::buffer(*front.bytes) : asio::buffer(front.text)};
    asio::async_write(_socket, buffers,
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                          if (!self->_open) {
                              return;
                          }
                          if (error) {
                              self->fail(error.message());
                              return;
                          }
                          const Outgoing& done = self->_queue.front();
                          // bytes is set for video and null for JSON, which tells which of the two
                          // counters to lower.
                          if (done.bytes) {
                              --self->_queuedVideo;
                          } else {
                              self->_queuedJSONBytes -= done.text.size();
                          }
                          self->_queue.pop_front();
                          self->writeNext();
                      });
}

void PhoneConnection::fail(const std::string& reason) {
    if (!_open) {
        return;
    }
    // Closing first clears _open, so a second failure returns early and the reason is given once.
    close();
    if (!_onClose) {
        return;
    }
    // Handed on rather than called here: the owner may be in the middle of sending to every
    // connection when one of them fails.
    asio::post(_socket.get_executor(),
               [onClose = std::move(_onClose), reason] { onClose(reason); });
}

void PhoneConnection::close() {
    if (!_open) {
        return;
    }
    _open = false;
    asio::error_code ignored;
    _socket.shutdown(Socket::shutdown_both, ignored);
    _socket.close(ignored);
    // The queue stays: a write may still refer to its front until its handler has run.
}

}  // namespace lumivar::phone
