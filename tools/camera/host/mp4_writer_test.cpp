/*
 * Feeds encoded clips and black pictures to an Mp4Writer and judges the result by probing the
 * finished files, so frame counts and sizes come from decoding and not just from the writer's own
 * counters. Each test gets a temporary folder and a decoder from the fixture. The files are probed
 * only after finish(), because the index is written there.
 */
#include "tools/camera/host/mp4_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temporary_folder.h"
#include "tools/camera/testing/media_probe.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using testing::blackPicture;
using testing::clip;
using testing::codedSamples;
using testing::EncoderSettings;
using testing::probeVideo;

class Mp4WriterTest : public ::testing::Test {
  protected:
    // Returns null after a recorded failure, since a fatal ASSERT cannot be used in a function
    // that returns a value. Each caller therefore asserts the pointer before using it.
    std::unique_ptr<Mp4Writer> writer(const fs::path& file) {
        auto made = Mp4Writer::create(file);
        if (!made) {
            ADD_FAILURE() << made.error();
            return nullptr;
        }
        return std::move(made).value();
    }

    // Must be declared before folder_, which is initialised from its path.
    const testing::TemporaryFolder temporary_{"lumivar-mp4"};
    const fs::path folder_ = temporary_.path();
    Decoder decoder_;
};

TEST_F(Mp4WriterTest, RecordedClipDecodesToEveryFrameAtItsSizeWithoutTheBlackPictures) {
    const auto samples = codedSamples(clip(320, 240, 30), decoder_);
    const fs::path file = folder_ / "clip.mp4";
    auto mp4 = writer(file);
    ASSERT_TRUE(mp4);
    for (size_t i = 0; i < samples.size(); ++i) {
        mp4->consume(samples[i].get());
        if (i == 10 || i == 20) {
            mp4->consume(blackPicture(960, 720).get());  // counted elsewhere, never written
        }
    }
    mp4->finish();

    // The message after << is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(mp4->error()) << *mp4->error();
    EXPECT_EQ(mp4->framesWritten(), 30u);
    EXPECT_EQ(mp4->files(), std::vector<fs::path>{file});
    const auto video = probeVideo(file);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->decodedFrames, 30);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    // 30 samples 33 ms apart: the file lasts about a second, not 30 ms or 30 s.
    EXPECT_NEAR(video->durationSeconds, 0.99, 0.05);
}

// The second clip's first sample both changes the format and starts a sequence, so it opens the
// new file itself and no frame is lost: 10 in the first file, 12 in the second.
TEST_F(Mp4WriterTest, NewPictureSizeMidStreamFinishesTheFileAndStartsANumberedOne) {
    const auto small = codedSamples(clip(320, 240, 10), decoder_);
    const auto large = codedSamples(clip(640, 480, 12), decoder_);
    const fs::path file = folder_ / "change.mp4";
    auto mp4 = writer(file);
    ASSERT_TRUE(mp4);
    for (const auto& sample : small) {
        mp4->consume(sample.get());
    }
    for (const auto& sample : large) {
        mp4->consume(sample.get());
    }
    mp4->finish();

    ASSERT_FALSE(mp4->error()) << *mp4->error();
    const std::vector<fs::path> expected = {file, folder_ / "change-2.mp4"};
    ASSERT_EQ(mp4->files(), expected);
    struct Case {
        fs::path file;
        int frames, width, height;
    };
    const Case cases[] = {{expected[0], 10, 320, 240}, {expected[1], 12, 640, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto video = probeVideo(c.file);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->decodedFrames, c.frames);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
    }
}

TEST_F(Mp4WriterTest, SamplesBeforeTheFirstIdrPictureAreSkipped) {
    EncoderSettings settings = clip(320, 240, 12);
    settings.x264Params = "keyint=5:min-keyint=5:scenecut=0";  // IDR pictures at 0, 5 and 10
    const auto samples = codedSamples(settings, decoder_);
    const fs::path file = folder_ / "late.mp4";
    auto mp4 = writer(file);
    ASSERT_TRUE(mp4);
    // Samples 2, 3 and 4 come before the IDR picture at 5 and are skipped, which makes 3; samples
    // 5 to 11 are written, which makes 7.
    for (size_t i = 2; i < samples.size(); ++i) {  // joined after the stream's start
        mp4->consume(samples[i].get());
    }
    mp4->finish();

    EXPECT_EQ(mp4->framesSkipped(), 3u);
    EXPECT_EQ(mp4->framesWritten(), 7u);
    const auto video = probeVideo(file);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->decodedFrames, 7);
}

TEST_F(Mp4WriterTest, NoCodedFramesMeansNoFileAndAnEarlierFileStaysUntouched) {
    const fs::path file = folder_ / "kept.mp4";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // create() looks at the file.
    std::ofstream(file) << "an earlier recording";
    auto mp4 = writer(file);
    ASSERT_TRUE(mp4);
    mp4->consume(blackPicture(640, 480).get());
    mp4->finish();

    // create() only checks the path and a black picture returns from consume() before startFile(),
    // so the file is not opened and keeps its length.
    EXPECT_TRUE(mp4->files().empty());
    EXPECT_FALSE(mp4->error());
    EXPECT_EQ(fs::file_size(file), std::string("an earlier recording").size());
}

TEST_F(Mp4WriterTest, PathsThatCannotBeWrittenAreRefusedBeforeRecording) {
    std::ofstream(folder_ / "plain-file") << "x";
    struct Case {
        const char* name;
        fs::path path;
        const char* expected;
    };
    // In the last case the parent exists but is a regular file. It fails the same folder check as
    // a missing one and so gets the same message.
    const Case cases[] = {
        {"empty", fs::path(), "no file name given"},
        {"a folder", folder_, "is a folder"},
        {"missing folder", folder_ / "missing" / "a.mp4", "does not exist"},
        {"folder is a file", folder_ / "plain-file" / "a.mp4", "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = Mp4Writer::create(c.path);
        ASSERT_FALSE(made.has_value());
        const std::string& reason = made.error();
        // Looks for a part of the message because the rest can hold the temporary folder's path,
        // which differs between runs.
        EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace lumivar
