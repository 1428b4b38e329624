/*
 * Feeds encoded clips to an AnnexBWriter and judges the outcome by its counters and by decoding
 * what came out. The first tests write to a file in a temporary folder; those about a lost or slow
 * reader write to a pipe. Where a video is probed, the number of decoded frames is set against the
 * number written, so a unit that was cut short or lacks its reference pictures shows up as a
 * difference.
 */
#include "tools/camera/host/annexb_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/system/file_descriptor.h"
#include "platform/testing/pipe.h"
#include "platform/testing/temporary_folder.h"
#include "tools/camera/testing/media_probe.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using testing::blackPicture;
using testing::clip;
using testing::codedSamples;

// folder_ is declared before file_, which is built from it, and both exist before SetUp creates
// the file.
class AnnexBWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = FileDescriptor::createFile(file_);
        ASSERT_TRUE(std::holds_alternative<FileDescriptor>(created))
            << std::get<std::error_code>(created).message();
        out_ = std::get<FileDescriptor>(std::move(created));
    }
    std::vector<uint8_t> written() {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    const testing::TemporaryFolder folder_{"lumivar-annexb"};
    const fs::path file_ = folder_ / "stream.h264";
    FileDescriptor out_;
    Decoder decoder_;
};

TEST_F(AnnexBWriterTest, StreamStartsWithParameterSetsAndAPlayerDecodesEveryFrame) {
    const auto first = codedSamples(clip(320, 240, 8), decoder_);
    const auto second = codedSamples(clip(640, 480, 6), decoder_);
    AnnexBWriter writer(out_.get());
    for (const auto& sample : first) {
        writer.consume(sample.get());
    }
    writer.consume(blackPicture(640, 480).get());
    for (const auto& sample : second) {
        writer.consume(sample.get());
    }
    ASSERT_FALSE(writer.error()) << *writer.error();
    EXPECT_FALSE(writer.failed());
    // 8 and 6 coded samples; the black picture between them is neither written nor counted.
    EXPECT_EQ(writer.framesWritten(), 14u);

    const std::vector<uint8_t> bytes = written();
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));  // start code, SPS (nal_unit_type 7)
    const auto video = testing::probeVideo(file_, "h264");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->decodedFrames, 14);
    EXPECT_EQ(video->width, 640);  // the stream went on at the new size
    EXPECT_EQ(video->height, 480);
}

TEST_F(AnnexBWriterTest, WritingBeginsAtTheFirstIdrPicture) {
    const auto samples =
        codedSamples(clip(320, 240, 12, "keyint=5:min-keyint=5:scenecut=0"), decoder_);
    AnnexBWriter writer(out_.get());
    // With an IDR picture every 5 frames, the 12 samples have them at 0, 5 and 10. Leaving out
    // sample 0 makes 1 to 4 undecodable, so writing starts at 5 and covers 5 to 11, which is 7
    // frames.
    for (size_t i = 1; i < samples.size(); ++i) {
        writer.consume(samples[i].get());
    }
    EXPECT_EQ(writer.framesWritten(), 7u);
    const auto video = testing::probeVideo(file_, "h264");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->decodedFrames, 7);
}

// SIGPIPE keeps its default action here: a write that raised it would end the test.
TEST_F(AnnexBWriterTest, AWriteErrorEndsTheWritingWithAReason) {
    testing::Pipe pipe;
    pipe.closeReadEnd();
    const struct {
        const char* name;
        int fd;
        const char* expected;
    } cases[] = {
        {"player gone", pipe.writeEnd(), "the player closed the pipe"},
        {"descriptor not open", -1, "cannot write the stream: Bad file descriptor"},
    };
    const auto samples = codedSamples(clip(320, 240, 3), decoder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer for each case, because an error is final: consume() returns at once after it,
        // and the later samples leave the first reason in place.
        AnnexBWriter writer(c.fd);
        for (const auto& sample : samples) {
            writer.consume(sample.get());
        }
        // A frame counts only when its last byte is written, so a failed first write leaves zero.
        EXPECT_EQ(writer.framesWritten(), 0u);
        EXPECT_TRUE(writer.failed());  // the host stops watching
        ASSERT_TRUE(writer.error());
        EXPECT_EQ(*writer.error(), c.expected);
    }
}

// A paused player: its pipe fills and it reads nothing for a while, then reads again.
TEST_F(AnnexBWriterTest, AReaderThatStopsReadingCostsDroppedFramesNeverAStallOrABrokenStream) {
    // Frequent IDR pictures give the writer a place to resume within five samples of a drop.
    const auto stalled =
        codedSamples(clip(320, 240, 30, "keyint=5:min-keyint=5:scenecut=0"), decoder_);
    const auto resumed =
        codedSamples(clip(320, 240, 20, "keyint=5:min-keyint=5:scenecut=0"), decoder_);
    testing::Pipe pipe;
    ASSERT_TRUE(pipe.holdAtMost(4096));  // full after a picture or two
    AnnexBWriter writer(pipe.writeEnd(), std::chrono::milliseconds(20));

    const auto begin = std::chrono::steady_clock::now();
    for (const auto& sample : stalled) {
        writer.consume(sample.get());
    }
    // Each sample waits at most the patience; a writer that blocked would never come back.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_GT(writer.framesDropped(), 0u);
    EXPECT_LT(writer.framesWritten(), stalled.size());

    std::string received;
    // Reads on its own thread, since the full pipe would otherwise take nothing more from the
    // samples below. received belongs to that thread until the join.
    std::thread reader([&] { received = pipe.readToEnd(); });
    for (const auto& sample : resumed) {
        writer.consume(sample.get());
    }
    // Closed before the join: the reader runs to the end of the data, which comes only once the
    // write end is closed.
    pipe.closeWriteEnd();
    reader.join();

    EXPECT_FALSE(writer.error());
    // Each of the 50 samples is counted exactly once. The first is an IDR picture, so none is
    // passed over uncounted at the start, and a unit left unfinished at the end would make the sum
    // fall short.
    EXPECT_EQ(writer.framesWritten() + writer.framesDropped(), stalled.size() + resumed.size());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is probed.
    std::ofstream(file_, std::ios::binary) << received;
    const auto video = testing::probeVideo(file_, "h264");
    ASSERT_TRUE(video);
    // The stream went on at an IDR picture: everything written decodes.
    EXPECT_EQ(video->decodedFrames, static_cast<int>(writer.framesWritten()));
}

}  // namespace
}  // namespace lumivar
