#include "tools/phone/model/phone_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include "shared/link/channel/frame_reader.h"

namespace lumivar::phone {
namespace {

// A computer that stops reading: video beyond the bound is refused at once, JSON never is, and
// once it reads again it gets every accepted message whole and in order.
TEST(PhoneConnection, SlowReaderLosesVideoFramesButNoJSON) {
    asio::io_context context;
    asio::local::stream_protocol::socket phoneEnd(context);
    asio::local::stream_protocol::socket macEnd(context);
    asio::local::connect_pair(phoneEnd, macEnd);
    // Small kernel buffers, so that the queue, not the kernel, has to hold the backlog.
    phoneEnd.set_option(asio::socket_base::send_buffer_size(16 * 1024));
    macEnd.set_option(asio::socket_base::receive_buffer_size(16 * 1024));

    ConnectionLimits limits;
    limits.maxQueuedVideoFrames = 3;
    auto connection =
        std::make_shared<PhoneConnection>(1, PhoneConnection::Socket(std::move(phoneEnd)), limits);
    connection->start([](Frame) {}, [](const std::string&) {});

    const auto frame = std::make_shared<const std::vector<uint8_t>>(256 * 1024, 0xAB);
    size_t accepted = 0;
    size_t refused = 0;
    for (int n = 0; n < 20; ++n) {
        if (connection->sendVideo(102, frame)) {
            ++accepted;
        } else {
            ++refused;
        }
        if (n % 5 == 0) {
            connection->sendJSON(101, "{\"n\":" + std::to_string(n) + "}");
        }
        context.poll();
    }
    EXPECT_EQ(accepted, limits.maxQueuedVideoFrames);
    EXPECT_EQ(refused, 20 - limits.maxQueuedVideoFrames);
    EXPECT_TRUE(connection->isOpen());

    // Now the computer reads everything.
    FrameReader reader;
    std::vector<Frame> received;
    macEnd.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < accepted + 4 && std::chrono::steady_clock::now() < deadline) {
        context.poll();
        uint8_t chunk[65536];
        asio::error_code error;
        const size_t count = macEnd.read_some(asio::buffer(chunk), error);
        if (!error) {
            ASSERT_FALSE(
                reader.feed({chunk, count}, [&](Frame&& f) { received.push_back(std::move(f)); }));
        }
    }
    size_t video = 0;
    std::vector<std::string> json;
    for (const Frame& f : received) {
        if (f.type == 102) {
            ++video;
            EXPECT_EQ(f.payload, *frame);
        } else {
            json.emplace_back(f.payload.begin(), f.payload.end());
        }
    }
    EXPECT_EQ(video, accepted);
    EXPECT_EQ(json,
              (std::vector<std::string>{"{\"n\":0}", "{\"n\":5}", "{\"n\":10}", "{\"n\":15}"}));
}

}  // namespace
}  // namespace lumivar::phone
