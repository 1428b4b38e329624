/*
 * Feeds coded samples to AnnexBWriter and checks the stream that comes out. Two tests write to a
 * temporary file and have testing::probeVideo decode it, so a decoder's count of frames is set
 * against the writer's own. The third writes to a pipe that has lost its reader. The descriptors
 * belong to the tests, which close them after the writer's last sample.
 */
#include "tools/camera/annexb_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/camera/testing/media_probe.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using testing::blackPicture;
using testing::clip;
using testing::codedSamples;

class AnnexBWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep runs and tests that go on at the same time out of each
        // other's files.
        file_ = fs::temp_directory_path() /
                ("lumivar-annexb-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".h264");
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        // TearDown also runs when the ASSERT in SetUp failed, and then there is no descriptor to
        // close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fs::remove(file_);
    }
    std::vector<uint8_t> written() {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path file_;
    int fd_ = -1;
    Decoder decoder_;
};

TEST_F(AnnexBWriterTest, StreamStartsWithParameterSetsAndAPlayerDecodesEveryFrame) {
    const auto first = codedSamples(clip(320, 240, 8), decoder_);
    const auto second = codedSamples(clip(640, 480, 6), decoder_);
    AnnexBWriter writer(fd_);
    for (const auto& sample : first) {
        writer.consume(sample.get());
    }
    // The black picture comes between the clips and must not count: 8 + 6 frames make the 14
    // expected below.
    writer.consume(blackPicture(640, 480).get());
    for (const auto& sample : second) {
        writer.consume(sample.get());
    }
    ASSERT_FALSE(writer.error()) << *writer.error();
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
    // IDR pictures fall on samples 0, 5 and 10; scenecut=0 keeps the encoder from adding others.
    // Feeding starts at sample 1, so 1 to 4 are dropped and 5 to 11 are written: 7 frames.
    const auto samples =
        codedSamples(clip(320, 240, 12, "keyint=5:min-keyint=5:scenecut=0"), decoder_);
    AnnexBWriter writer(fd_);
    for (size_t i = 1; i < samples.size(); ++i) {
        writer.consume(samples[i].get());
    }
    EXPECT_EQ(writer.framesWritten(), 7u);
    const auto video = testing::probeVideo(file_, "h264");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->decodedFrames, 7);
}

TEST_F(AnnexBWriterTest, ClosedPipeEndsTheWritingWithAReason) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. While
    // it is ignored the write fails with EPIPE instead, and the earlier handling is put back after
    // the last sample.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    const auto samples = codedSamples(clip(320, 240, 3), decoder_);
    AnnexBWriter writer(pipeFds[1]);
    // The samples after the first reach a writer that has already failed; none of them may raise
    // the frame count.
    for (const auto& sample : samples) {
        writer.consume(sample.get());
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(pipeFds[1]);

    EXPECT_EQ(writer.framesWritten(), 0u);
    ASSERT_TRUE(writer.error());
    EXPECT_EQ(*writer.error(), "the player closed the pipe");
}

}  // namespace
}  // namespace lumivar
