// The preview's decoding thread: a decoder that falls behind takes frame threads and still hands
// on every picture in order, each with its own sample's enqueue time; a backlog beyond its bound
// drops to the next IDR picture and says so once.
#include "companion/preview/decode_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/system_log.h"
#include "platform/system/usable_cores.h"
#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"
#include "shared/video/testing/picture_bytes.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<CFRef<CMSampleBufferRef>>;
using Clock = std::chrono::steady_clock;

Samples samplesOf(const std::vector<Bytes>& accessUnits, double frameRate) {
    Decoder phone;
    phone.frameRate = frameRate;
    Samples samples;
    for (const Bytes& unit : accessUnits) {
        samples.push_back(phone.decode(unit));
    }
    return samples;
}

// The pictures a worker hands on, and a gate that holds its thread in the first hand-over.
class Received {
  public:
    explicit Received(bool holdFirst) : held_(holdFirst) {}

    DecodeWorker::PictureSink sink() {
        return [this](PreviewPicture picture) {
            std::unique_lock lock(mutex_);
            pictures_.push_back(std::move(picture));
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    [[nodiscard]] bool waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return pictures_.size() >= count; });
    }
    std::vector<PreviewPicture> pictures() {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_;
    std::vector<PreviewPicture> pictures_;
};

// Lines of the preview category while it lives.
class PreviewLog {
  public:
    PreviewLog() {
        setSystemLogCapture(
            [this](LogLevel, std::string_view, std::string_view category, std::string_view line) {
                if (category == "preview") {
                    std::lock_guard lock(mutex_);
                    lines_.emplace_back(line);
                }
            });
    }
    ~PreviewLog() { setSystemLogCapture({}); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool settles(const DecodeWorker& worker) {
    const Clock::time_point deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        const DecodeWorker::Counters now = worker.counters();
        if (now.handled + now.droppedBehind == now.enqueued) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(DecodeWorkerTest, FallingBehindTakesFrameThreadsAndHandsOnEveryPictureWithItsOwnTimes) {
    if (usableCores() < 2) {
        GTEST_SKIP() << "a second frame thread needs a second core, and this process may use one";
    }
    // 40 pictures of 2560 x 1440 stamped 1 ms apart, all enqueued at once: one thread falls
    // behind, and a second comes at the IDR picture at 35. From then on a picture comes out
    // while the next sample decodes; the last one stays inside.
    const std::vector<Bytes> clip =
        testing::encodeH264Clip(testing::lowDelayClip(2560, 1440, 40, 35));
    const std::vector<Bytes> expected = testing::oraclePictures(clip);
    const Samples samples = samplesOf(clip, 1000);
    Received received(false);
    DecodeWorker worker(received.sink(), samples.size());
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < samples.size(); ++i) {
        worker.enqueue(samples[i].get(), start + std::chrono::seconds(i));
    }
    ASSERT_TRUE(settles(worker));
    const DecodeWorker::Counters counters = worker.counters();
    EXPECT_EQ(counters.frameThreads, 2);
    EXPECT_EQ(counters.droppedBehind, 0u);
    const std::vector<PreviewPicture> pictures = received.pictures();
    ASSERT_EQ(pictures.size(), samples.size() - 1);
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(testing::visibleBytes(*pictures[i].frame), expected[i]);
        EXPECT_EQ(pictures[i].enqueuedAt, start + std::chrono::seconds(i));
    }
}

TEST(DecodeWorkerTest, ABacklogBeyondItsBoundDropsToTheNextIdrPictureAndSaysSoOnce) {
    // IDR pictures at 0, 4 and 8; the worker's thread is held in the hand-over of picture 0
    // while 1 to 10 arrive, three at most waiting. 4, an IDR picture over the bound, replaces
    // 1 to 3; 7, a P picture over it, drops 4 to 7 and what follows up to the IDR picture 8.
    const std::vector<Bytes> clip = testing::encodeH264Clip(testing::lowDelayClip(160, 120, 11, 4));
    const std::vector<Bytes> expected = testing::oraclePictures(clip);
    const Samples samples = samplesOf(clip, 30);
    PreviewLog log;
    Received received(true);
    DecodeWorker worker(received.sink(), 3);
    worker.enqueue(samples[0].get(), Clock::now());
    ASSERT_TRUE(received.waitFor(1));
    for (size_t i = 1; i < samples.size(); ++i) {
        worker.enqueue(samples[i].get(), Clock::now());
    }
    received.release();
    ASSERT_TRUE(settles(worker));

    const std::vector<PreviewPicture> pictures = received.pictures();
    const std::vector<size_t> shown = {0, 8, 9, 10};
    ASSERT_EQ(pictures.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(testing::visibleBytes(*pictures[i].frame), expected[shown[i]])
            << "picture " << shown[i];
    }
    EXPECT_EQ(worker.counters().droppedBehind, 7u);
    const std::vector<std::string> lines = log.lines();
    const auto drops = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("dropping to the next IDR picture") != std::string::npos;
    });
    EXPECT_EQ(drops, 1) << "two drops, one line";
}

}  // namespace
}  // namespace lumivar
