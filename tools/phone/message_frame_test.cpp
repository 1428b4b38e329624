/*
 * Checks both directions of the framing: the bytes encodeFrameHeader lays out, and what
 * FrameReader makes of a byte stream. The reader is driven as a socket would drive it: feed first,
 * then takeMessage for as long as hasMessage holds. Refusals use headers written out by hand,
 * since encodeFrameHeader takes no version.
 */
#include "tools/phone/message_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivar::phone {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(MessageFrame, HeaderIsBigEndianVersionTypeZeroTagLength) {
    const auto header = encodeFrameHeader(102, 0x01020304);
    const std::vector<uint8_t> expected = {
        0, 0, 0, 1,    // version 1
        0, 0, 0, 102,  // type
        0, 0, 0, 0,    // tag
        1, 2, 3, 4,    // payload length
    };
    EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()), expected);
}

// However the bytes are cut up on the way, the same messages come out in order.
TEST(MessageFrame, ReaderReassemblesMessagesFromAnyChunking) {
    // Three frames back to back: 16 + 7 bytes, a bare 16-byte header, and 16 + 70000 bytes, 70055
    // in all. The middle one must complete with no payload byte to wait for.
    std::vector<uint8_t> stream = encodeFrame(101, bytesOf("{\"a\":1}"));
    const auto empty = encodeFrame(105, {});
    stream.insert(stream.end(), empty.begin(), empty.end());
    const auto video = encodeFrame(102, std::vector<uint8_t>(70000, 7));
    stream.insert(stream.end(), video.begin(), video.end());

    // 16 ends a chunk exactly after the first header, 17 carries one payload byte along with it,
    // and the full size makes a single feed complete all three messages.
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{16}, size_t{17}, stream.size()}) {
        SCOPED_TRACE("chunk of " + std::to_string(chunk));
        FrameReader reader;
        std::vector<FrameMessage> messages;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t size = std::min(chunk, stream.size() - at);
            ASSERT_TRUE(reader.feed({stream.data() + at, size}));
            while (reader.hasMessage()) {
                messages.push_back(reader.takeMessage());
            }
        }
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].type, 101u);
        EXPECT_EQ(messages[0].payload, bytesOf("{\"a\":1}"));
        EXPECT_EQ(messages[1].type, 105u);
        EXPECT_TRUE(messages[1].payload.empty());
        EXPECT_EQ(messages[2].type, 102u);
        EXPECT_EQ(messages[2].payload, std::vector<uint8_t>(70000, 7));
    }
}

TEST(MessageFrame, ReaderRefusesBadHeadersAndStaysFailed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
    };
    // Each header is whole and wrong in one field. The versions lie on either side of 1;
    // 0x04000001 is 67108865, one more than maxFramePayload.
    const Case cases[] = {
        {"version 0", {0, 0, 0, 0, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"version 2", {0, 0, 0, 2, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"payload one above 64 MiB", {0, 0, 0, 1, 0, 0, 0, 102, 0, 0, 0, 0, 0x04, 0, 0, 1}},
        {"payload of 4 GiB", {0, 0, 0, 1, 0, 0, 0, 102, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        EXPECT_FALSE(reader.feed(c.header));
        EXPECT_FALSE(reader.error().empty());
        EXPECT_FALSE(reader.hasMessage());
        const auto good = encodeFrame(101, bytesOf("{}"));
        // A well-formed frame after the refusal must not revive the reader.
        EXPECT_FALSE(reader.feed(good));
        EXPECT_FALSE(reader.hasMessage());
    }
}

TEST(MessageFrame, ReaderAcceptsPayloadAtTheCap) {
    FrameReader reader;
    const auto header = encodeFrameHeader(102, maxFramePayload);
    // Only the header is fed, so the length of exactly 67108864 is judged without sending a
    // payload.
    EXPECT_TRUE(reader.feed(header));
    EXPECT_TRUE(reader.error().empty());
}

}  // namespace
}  // namespace lumivar::phone
