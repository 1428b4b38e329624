/*
 * Plays the phone's web page against the service: pairs, opens the WebSocket and sends a clip's
 * access units at 30 a second while the service asks for video. open does the handshake on the
 * caller's thread; the constructor then starts one thread that runs the io context and one that
 * keeps time. The pacer posts sendFrame to the io thread, where readNext and writeNext run as
 * well, so the send queue needs no lock. SentNumbers remembers which clip number went out under
 * which sequence.
 */
#include "bench/web_page_phone.h"

#include <boost/asio/post.hpp>

#include "shared/link/channel/frame_header.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar::bench {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;
using webphone::testing::PageClient;

// phone.js drops frames while more than this waits in the WebSocket.
constexpr size_t kMaxBufferedBytes = 1u << 20;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Sequences count from 1, so sequence n lies at index n - 1 and 0 must not be passed. Skipped ones
// are filled with -1: add(3, 7) on an empty list leaves -1, -1, 7, and numberOf(2) then gives
// nothing.
void SentNumbers::add(uint64_t sequence, int number) {
    std::lock_guard lock(mutex_);
    if (sequence > numbers_.size()) {
        numbers_.resize(sequence, -1);
    }
    numbers_[sequence - 1] = number;
}

std::optional<int> SentNumbers::numberOf(uint64_t sequence) const {
    std::lock_guard lock(mutex_);
    if (sequence == 0 || sequence > numbers_.size() || numbers_[sequence - 1] < 0) {
        return std::nullopt;
    }
    return numbers_[sequence - 1];
}

Expected<std::unique_ptr<WebPagePhone>> WebPagePhone::open(uint16_t webPort,
                                                           const std::string& oneTime,
                                                           const ServeClip& clip) {
    auto page = std::make_unique<PageClient>();
    try {
        const std::string token = page->pair(webPort, oneTime);
        if (token.empty()) {
            return Unexpected(std::string("the service refused to pair"));
        }
        if (page->open(webPort, webphone::testing::pageProtocols(token)) != 101) {
            return Unexpected(std::string("the service refused the page's WebSocket"));
        }
        // As phone.js on open: the camera it has, at the size its encoder sends.
        page->send(webphone::testing::pageFrame(
            rawValue(MessageType::settings),
            webphone::testing::pageSettings(clip.width, clip.height, 30)));
    } catch (const std::exception& error) {
        return Unexpected(std::string("the page cannot reach the service: ") + error.what());
    }
    return std::unique_ptr<WebPagePhone>(new WebPagePhone(std::move(page), clip));
}

WebPagePhone::WebPagePhone(std::unique_ptr<PageClient> page, const ServeClip& clip)
    : page_(std::move(page)) {
    for (const auto& unit : clip.accessUnits) {
        messages_.push_back(webphone::testing::pageFrame(
            rawValue(MessageType::video),
            std::string_view(reinterpret_cast<const char*>(unit.data()), unit.size())));
    }
    // Posted before the thread starts, since run returns at once when the context has no work.
    net::post(page_->context(), [this] { readNext(); });
    io_ = std::thread([this] {
        try {
            page_->context().run();
        } catch (const std::exception& error) {
            end(std::string("the page's thread stopped: ") + error.what());
        }
    });
    pacer_ = std::thread([this] { paceLoop(); });
}

WebPagePhone::~WebPagePhone() {
    stopping_ = true;
    // The pacer is joined first so that it posts no more frames, and the close is posted because
    // the socket is used on the io thread. stopping_ is already set by then, which makes the
    // pending read report a close by the page.
    pacer_.join();
    net::post(page_->context(), [this] {
        beast::error_code ignored;
        beast::get_lowest_layer(page_->socket()).socket().close(ignored);
    });
    // Whatever is under way ends with the socket; the context is stopped in case it does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    page_->context().stop();
    io_.join();
}

bool WebPagePhone::awaitWanted(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (wanted_) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return wanted_;
}

std::string WebPagePhone::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void WebPagePhone::end(const std::string& why) {
    wanted_ = false;
    std::lock_guard lock(mutex_);
    // The first reason is kept: a closed socket can fail a read and a write in turn, and the later
    // message would hide the cause.
    if (ended_.empty()) {
        ended_ = why;
    }
}

void WebPagePhone::readNext() {
    page_->socket().async_read(buffer_, [this](const beast::error_code& error, size_t) {
        if (error) {
            end(stopping_ ? "closed by the page" : "the service closed: " + error.message());
            return;
        }
        const auto data = buffer_.cdata();
        const auto* bytes = static_cast<const uint8_t*>(data.data());
        if (data.size() >= kFrameHeaderSize) {
            const FrameHeader header = decodeFrameHeader(
                std::span<const uint8_t, kFrameHeaderSize>(bytes, kFrameHeaderSize));
            if (header.type == rawValue(MessageType::state)) {
                const auto state = decodeState(std::span<const uint8_t>(
                    bytes + kFrameHeaderSize, data.size() - kFrameHeaderSize));
                if (state) {
                    // Each state asking for video asks for a key frame too.
                    if (state->isTransmittingVideo) {
                        restart_ = true;
                        ++keyFramesAsked_;
                    }
                    wanted_ = state->isTransmittingVideo;
                }
            }
        }
        // async_read appends to the buffer, so without this the next message would land behind the
        // old one and the old header would be decoded again.
        buffer_.consume(buffer_.size());
        readNext();
    });
}

void WebPagePhone::paceLoop() {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 30);
    auto deadline = Clock::now() + period;
    while (!stopping_) {
        std::this_thread::sleep_until(deadline);
        // The deadline moves by a fixed period, so short delays do not add up. The reset comes
        // when a wake-up is over four periods late, about 133 ms: three past a deadline already
        // moved on by one.
        deadline += period;
        // A pacer that fell behind starts again from now rather than bursting.
        if (Clock::now() > deadline + 3 * period) {
            deadline = Clock::now() + period;
        }
        if (wanted_) {
            net::post(page_->context(), [this] { sendFrame(); });
        }
    }
}

void WebPagePhone::sendFrame() {
    if (!wanted_ || stopping_) {
        return;
    }
    if (restart_.exchange(false)) {
        next_ = 0;
    }
    const int number = next_;
    next_ = (next_ + 1) % static_cast<int>(messages_.size());
    const size_t size = messages_[static_cast<size_t>(number)].size();
    // A dropped frame uses up its clip number but no sequence: if 0 to 4 went out as sequences 1
    // to 5 and 5 is dropped, 6 goes out as sequence 6. That is why numbers_ is needed to map back.
    if (queuedBytes_ + size > kMaxBufferedBytes) {
        ++dropped_;
        return;
    }
    // Noted when the frame is queued, so time spent waiting behind earlier messages counts too.
    sends_.record(number, ++sequence_, nowNanos());
    numbers_.add(sequence_, number);
    queue_.push_back(static_cast<size_t>(number));
    queuedBytes_ += size;
    ++sent_;
    // The WebSocket allows one async_write at a time; while one is under way, its handler goes on
    // to what was queued meanwhile.
    if (!writing_) {
        writeNext();
    }
}

void WebPagePhone::writeNext() {
    writing_ = true;
    // queue_ holds indices into messages_, which is filled in the constructor and then left alone,
    // so the bytes stay in place until the write ends. The entry leaves the queue in the handler,
    // and queuedBytes_ counts it until then.
    const std::string& message = messages_[queue_.front()];
    page_->socket().async_write(net::buffer(message),
                                [this](const beast::error_code& error, size_t) {
                                    writing_ = false;
                                    queuedBytes_ -= messages_[queue_.front()].size();
                                    queue_.pop_front();
                                    if (error) {
                                        end("a write failed: " + error.message());
                                        return;
                                    }
                                    if (!queue_.empty()) {
                                        writeNext();
                                    }
                                });
}

}  // namespace lumivar::bench
