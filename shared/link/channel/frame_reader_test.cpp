/*
 * Tests the frame header codec and FrameReader, which turns a byte stream into frames. Streams are
 * built with frameBytes, or with rawFrameHeader where the header must be one the reader refuses or
 * a promise the body does not keep. They go in along two paths: readAll hands over ready chunks
 * through feed, while readInPlace fills the buffer from nextBuffer and reports the count to
 * commit. Both gather frames as Received values, so the same expectations serve either path. A
 * reader keeps its state between calls, including a final error, so each case starts with a new
 * one.
 */
#include "shared/link/channel/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/process_sample.h"
#include "shared/link/channel/testing/raw_frame_header.h"

namespace lumivar {
namespace {

using testing::rawFrameHeader;

std::vector<uint8_t> frameBytes(uint32_t type, const std::string& payload) {
    const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
    std::vector<uint8_t> bytes(kFrameHeaderSize + payload.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + kFrameHeaderSize);
    return bytes;
}

// Owns a copy of the payload, so frames can be compared after the callback that delivered them has
// returned.
struct Received {
    uint32_t type;
    std::string payload;
    bool operator==(const Received&) const = default;
};

// Feeds the chunks one after another and collects what comes out.
std::vector<Received> readAll(FrameReader& reader, const std::vector<std::vector<uint8_t>>& chunks,
                              std::optional<FrameError>* error = nullptr) {
    std::vector<Received> out;
    for (const auto& chunk : chunks) {
        auto result = reader.feed(chunk, [&out](Frame&& frame) {
            out.push_back({frame.type, std::string(frame.payload.begin(), frame.payload.end())});
        });
        // Each chunk overwrites the result of the one before, so the caller sees what the last
        // feed returned. The refused header test relies on this: its error comes from a feed made
        // after the failure.
        if (error) {
            *error = result;
        }
    }
    return out;
}

TEST(FrameHeader, EncodesFourBigEndianNumbersWithVersionOneAndTagZero) {
    // Every byte of the type and of the length differs from its neighbours, so a swapped byte
    // order would show up in the comparison.
    const auto bytes = encodeFrameHeader(0x01020304, 0xA0B0C0D0);
    const std::vector<uint8_t> expected = {
        0,    0,    0,    1,     // version
        1,    2,    3,    4,     // type
        0,    0,    0,    0,     // tag
        0xA0, 0xB0, 0xC0, 0xD0,  // payload length
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    const FrameHeader header = decodeFrameHeader(bytes);
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.type, 0x01020304u);
    EXPECT_EQ(header.tag, 0u);
    EXPECT_EQ(header.length, 0xA0B0C0D0u);
}

TEST(FrameHeader, ChecksVersionAndLengthBound) {
    struct Case {
        const char* name;
        FrameHeader header;
        std::optional<FrameError> expected;
    };
    // The header numbers are version, type, tag and length. The length bound is inclusive:
    // kMaxPayloadSize passes and one more is refused. The largest 32-bit length guards against a
    // check that wraps around when it adds to the length.
    const Case cases[] = {
        {"version 1, empty payload", {1, 101, 0, 0}, std::nullopt},
        {"exactly 64 MiB is allowed", {1, 102, 0, kMaxPayloadSize}, std::nullopt},
        {"a tag other than zero is tolerated", {1, 101, 7, 3}, std::nullopt},
        {"64 MiB + 1", {1, 102, 0, kMaxPayloadSize + 1}, FrameError::payloadTooLarge},
        {"largest 32-bit length", {1, 102, 0, 0xFFFFFFFF}, FrameError::payloadTooLarge},
        {"version 0", {0, 101, 0, 0}, FrameError::unsupportedVersion},
        {"version 2", {2, 101, 0, 0}, FrameError::unsupportedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkFrameHeader(c.header), c.expected);
    }
}

TEST(FrameReader, ReadsFramesInOrderIncludingEmptyPayloads) {
    std::vector<uint8_t> stream;
    // The last payload holds zero bytes, so its length of 5 is given explicitly; without it the
    // string would end at the first zero and be empty.
    for (const auto& [type, payload] : std::vector<std::pair<uint32_t, std::string>>{
             {101, R"({"name":"A"})"}, {103, ""}, {102, std::string("\0\0\0\1\x67", 5)}}) {
        const auto bytes = frameBytes(type, payload);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    FrameReader reader;
    const auto out = readAll(reader, {stream});
    const std::vector<Received> expected = {
        {101, R"({"name":"A"})"}, {103, ""}, {102, std::string("\0\0\0\1\x67", 5)}};
    EXPECT_EQ(out, expected);
    // The stream ends exactly at the end of a frame, so the reader must be back between frames and
    // not waiting for a body.
    EXPECT_FALSE(reader.midFrame());
}

TEST(FrameReader, SplitAtEveryByteBoundaryReadsTheSame) {
    auto stream = frameBytes(101, "hello");
    const auto second = frameBytes(104, "[]");
    stream.insert(stream.end(), second.begin(), second.end());
    const std::vector<Received> expected = {{101, "hello"}, {104, "[]"}};

    // The stream is 16 + 5 + 16 + 2 = 39 bytes, so cuts 0 to 39 are tried. Cuts 0 and 39 feed one
    // empty chunk, cut 16 falls between a header and its body, and cut 21 between the two frames.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        FrameReader reader;
        const auto out =
            readAll(reader, {std::vector<uint8_t>(stream.begin(), stream.begin() + cut),
                             std::vector<uint8_t>(stream.begin() + cut, stream.end())});
        EXPECT_EQ(out, expected);
    }
    SCOPED_TRACE("one byte at a time");
    FrameReader reader;
    std::vector<std::vector<uint8_t>> bytes;
    for (uint8_t b : stream) {
        bytes.push_back({b});
    }
    EXPECT_EQ(readAll(reader, bytes), expected);
}

TEST(FrameReader, RefusedHeaderFailsForGoodAndDeliversNothingAfterIt) {
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        FrameError expected;
    };
    // The text is exactly 16 bytes, a full header. Its first four bytes, read as a big-endian
    // version, are not 1, so it is refused for the version before its length matters.
    const Case cases[] = {
        {"version 2", rawFrameHeader(2, 101, 2), FrameError::unsupportedVersion},
        {"payload 64 MiB + 1", rawFrameHeader(1, 102, kMaxPayloadSize + 1),
         FrameError::payloadTooLarge},
        {"text instead of a frame",
         {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'},
         FrameError::unsupportedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        // One chunk holds a good frame, the refused header and another good frame. The first must
        // still come out, and the last must not, although its bytes arrived in the same call.
        std::vector<uint8_t> stream = frameBytes(101, "ok");
        stream.insert(stream.end(), c.header.begin(), c.header.end());
        const auto after = frameBytes(101, "lost");
        stream.insert(stream.end(), after.begin(), after.end());

        std::optional<FrameError> error;
        // The second chunk is a valid frame fed after the failure. It must deliver nothing and
        // return the same error again, which is the value left in error.
        const auto out = readAll(reader, {stream, frameBytes(101, "later")}, &error);
        EXPECT_EQ(out, (std::vector<Received>{{101, "ok"}}));
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(reader.error(), c.expected);
    }
}

// Reads the stream as a socket would: each read puts at most limit bytes into the reader's own
// buffer. Notes, for each frame, whether the read that completed it wrote into the very buffer
// that was handed on (the body was not copied after it arrived).
struct InPlaceRead {
    std::vector<Received> frames;
    // Runs parallel to frames: entry i belongs to frame i.
    std::vector<bool> lastReadInPayload;
    std::optional<FrameError> error;
};

InPlaceRead readInPlace(FrameReader& reader, std::span<const uint8_t> stream, size_t limit) {
    InPlaceRead out;
    // Stops at the first error, so the rest of the stream is never offered. Progress depends on
    // nextBuffer giving at least one byte while there is no error, since a count of 0 would repeat
    // forever.
    while (!stream.empty() && !out.error) {
        const std::span<uint8_t> target = reader.nextBuffer();
        const size_t count = std::min({limit, target.size(), stream.size()});
        std::copy_n(stream.begin(), count, target.begin());
        stream = stream.subspan(count);
        out.error = reader.commit(count, [&](Frame&& frame) {
            const uint8_t* begin = frame.payload.data();
            // True when the whole range just written lies inside the payload. Only addresses are
            // compared, so it holds even if the payload was moved into the frame, but not if it
            // was copied to other memory. A body completed by bytes that landed in the header
            // buffer gives false.
            out.lastReadInPayload.push_back(target.data() >= begin &&
                                            target.data() + count <= begin + frame.payload.size());
            out.frames.push_back(
                {frame.type, std::string(frame.payload.begin(), frame.payload.end())});
        });
    }
    return out;
}

// Empty when the process's memory cannot be read.
std::optional<size_t> residentBytes() {
    const auto sample = lumivar::testing::sampleThisProcess();
    if (!sample) {
        return std::nullopt;
    }
    return static_cast<size_t>(sample->residentKiB) * 1024;
}

TEST(FrameReader, ReadsBodiesInPlaceWhateverTheReadSize) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 modulo 256. A block put down 256 bytes off would therefore be
    // noticed.
    std::string video(300 * 1024, '\0');
    for (size_t i = 0; i < video.size(); ++i) {
        video[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::vector<Received> expected = {
        {101, R"({"name":"A"})"}, {103, ""}, {102, video}, {101, "{}"}};
    std::vector<uint8_t> stream;
    for (const Received& frame : expected) {
        const auto bytes = frameBytes(frame.type, frame.payload);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }

    struct Case {
        const char* name;
        size_t limit;
    };
    // With 16-byte headers, a limit of 7 splits the first one into 7, 7 and 2 bytes. The limit is
    // only an upper bound, as a read also stops at the end of the buffer the reader offers.
    const Case cases[] = {
        {"one byte per read", 1},
        {"a header split over three reads", 7},
        {"exactly a header per read", kFrameHeaderSize},
        {"a header and part of a body per read", kFrameHeaderSize + 5},
        {"reads as large as the header buffer", FrameReader::kHeaderReadSize},
        {"the whole stream offered at once", stream.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        const InPlaceRead out = readInPlace(reader, stream, c.limit);
        EXPECT_FALSE(out.error);
        EXPECT_EQ(out.frames, expected);
        EXPECT_FALSE(reader.midFrame());
        // Must be an ASSERT: index 2 below, the video frame, is only valid if all four frames came
        // out.
        ASSERT_EQ(out.lastReadInPayload.size(), expected.size());
        // A body larger than the header buffer ends with a read into the payload itself.
        EXPECT_TRUE(out.lastReadInPayload[2]);
    }
}

TEST(FrameReader, ReadingInPlaceRefusesHeadersLikeFeed) {
    std::vector<uint8_t> stream = frameBytes(101, "ok");
    const auto refused = rawFrameHeader(1, 102, kMaxPayloadSize + 1);
    stream.insert(stream.end(), refused.begin(), refused.end());
    const auto after = frameBytes(101, "lost");
    stream.insert(stream.end(), after.begin(), after.end());

    // At one byte per read the refusal comes with the header's last byte and the loop ends there.
    // With larger reads, bytes after the header may already be in the reader and must be dropped.
    for (const size_t limit : {size_t{1}, kFrameHeaderSize, stream.size()}) {
        SCOPED_TRACE("reads of " + std::to_string(limit));
        FrameReader reader;
        const InPlaceRead out = readInPlace(reader, stream, limit);
        EXPECT_EQ(out.frames, (std::vector<Received>{{101, "ok"}}));
        EXPECT_EQ(out.error, FrameError::payloadTooLarge);
        // Committing zero bytes adds no input, so the error returned here can only be the one the
        // reader remembered.
        EXPECT_EQ(reader.commit(0, [](Frame&&) { ADD_FAILURE() << "frame after the error"; }),
                  FrameError::payloadTooLarge);
    }
}

// A peer that promises the largest payload and sends a little must not cost the promised
// memory: the body is sized for the promise but holds pages only for the bytes that came.
TEST(FrameReader, HeaderPromisingMoreThanSentStaysMidFrameAndCostsOnlyWhatArrived) {
    auto stream = rawFrameHeader(1, 102, kMaxPayloadSize);
    stream.insert(stream.end(), 100, 0xAB);

    struct Case {
        const char* name;
        bool inPlace;
    };
    for (const Case c : {Case{"bytes fed", false}, Case{"bytes read in place", true}}) {
        SCOPED_TRACE(c.name);
        // Taken before the reader exists, and compared while it is still alive, so the difference
        // includes the memory its body holds.
        const std::optional<size_t> residentBefore = residentBytes();
        ASSERT_TRUE(residentBefore);
        FrameReader reader;
        if (c.inPlace) {
            const InPlaceRead out = readInPlace(reader, stream, stream.size());
            EXPECT_TRUE(out.frames.empty());
            EXPECT_FALSE(out.error);
            // The space offered is the rest of the promised body, 67108864 - 100 bytes, which
            // shows that the body is sized in full.
            EXPECT_EQ(reader.nextBuffer().size(), kMaxPayloadSize - 100);
        } else {
            EXPECT_TRUE(readAll(reader, {stream}).empty());
        }
        EXPECT_FALSE(reader.error());
        EXPECT_TRUE(reader.midFrame());
        const std::optional<size_t> residentAfter = residentBytes();
        ASSERT_TRUE(residentAfter);
        // Resident memory can also shrink between the samples; the unsigned difference would then
        // wrap to a huge number, so it counts as 0.
        const size_t grown =
            *residentAfter > *residentBefore ? *residentAfter - *residentBefore : 0;
        // The limit is 8 MiB: far below the 64 MiB a fully touched body would cost, yet with room
        // for unrelated growth of the process.
        EXPECT_LT(grown, size_t{kMaxPayloadSize} / 8) << grown << " bytes became resident";
    }
}

}  // namespace
}  // namespace lumivar
