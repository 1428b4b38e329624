#include "tools/phone/model/phone_connection.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace lumivar::phone {

PhoneConnection::PhoneConnection(uint64_t id, Socket socket, ConnectionLimits limits)
    : id_(id), socket_(std::move(socket)), limits_(limits) {}

void PhoneConnection::start(MessageHandler onMessage, CloseHandler onClose) {
    onMessage_ = std::move(onMessage);
    onClose_ = std::move(onClose);
    readMore();
}

void PhoneConnection::readMore() {
    socket_.async_read_some(
        asio::buffer(readBuffer_),
        [self = shared_from_this()](const asio::error_code& error, size_t count) {
            if (!self->open_) {
                return;
            }
            if (error) {
                self->fail(error == asio::error::eof ? "closed by the computer" : error.message());
                return;
            }
            const auto refused =
                self->reader_.feed({self->readBuffer_.data(), count}, [&self](Frame&& frame) {
                    if (self->open_) {
                        self->onMessage_(std::move(frame));
                    }
                });
            if (refused) {
                self->fail("bad frame: " + std::string(describe(*refused)));
                return;
            }
            if (self->open_) {
                self->readMore();
            }
        });
}

void PhoneConnection::sendJSON(uint32_t type, std::string text) {
    if (!open_) {
        return;
    }
    if (queuedJSONBytes_ + text.size() > limits_.maxQueuedJSONBytes) {
        fail("the computer does not read its messages");
        return;
    }
    Outgoing message{encodeFrameHeader(type, static_cast<uint32_t>(text.size())), std::move(text),
                     nullptr};
    queuedJSONBytes_ += message.text.size();
    enqueue(std::move(message));
}

bool PhoneConnection::sendVideo(uint32_t type, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!open_) {
        return false;
    }
    if (queuedVideo_ >= limits_.maxQueuedVideoFrames || bytes->size() > kMaxPayloadSize) {
        return false;
    }
    ++queuedVideo_;
    enqueue({encodeFrameHeader(type, static_cast<uint32_t>(bytes->size())), {}, std::move(bytes)});
    return true;
}

void PhoneConnection::enqueue(Outgoing message) {
    queue_.push_back(std::move(message));
    if (!writing_) {
        writeNext();
    }
}

void PhoneConnection::writeNext() {
    if (queue_.empty() || !open_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    const Outgoing& front = queue_.front();
    std::array<asio::const_buffer, 2> buffers{
        asio::buffer(front.header),
        front.bytes ? asio::buffer(*front.bytes) : asio::buffer(front.text)};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                          if (!self->open_) {
                              return;
                          }
                          if (error) {
                              self->fail(error.message());
                              return;
                          }
                          const Outgoing& done = self->queue_.front();
                          if (done.bytes) {
                              --self->queuedVideo_;
                          } else {
                              self->queuedJSONBytes_ -= done.text.size();
                          }
                          self->queue_.pop_front();
                          self->writeNext();
                      });
}

void PhoneConnection::fail(const std::string& reason) {
    if (!open_) {
        return;
    }
    close();
    if (!onClose_) {
        return;
    }
    // Handed on rather than called here: the owner may be in the middle of sending to every
    // connection when one of them fails.
    asio::post(socket_.get_executor(),
               [onClose = std::move(onClose_), reason] { onClose(reason); });
}

void PhoneConnection::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    asio::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    // The queue stays: a write may still refer to its front until its handler has run.
}

}  // namespace lumivar::phone
