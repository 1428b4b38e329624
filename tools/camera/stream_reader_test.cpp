// The host's side against a fake plug-in: start-up collects what it publishes, properties are
// read and released, and the reader hands every queued sample to the sinks and lets it go.
#include "tools/camera/stream_reader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/testing/temporary_folder.h"
#include "tools/camera/object_properties.h"
#include "tools/camera/testing/fake_camera.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps what it was given, in order, and says when it has enough.
class RecordingSink : public SampleSink {
  public:
    // Called on the reader's consumer thread while the test waits on its own. The pointer is
    // stored without a retain, so a count of 1 later shows that the reader has let go.
    void consume(CMSampleBufferRef sample) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(sample);
        changed_.notify_all();
    }
    // A count, not a flag, so that a second finish would show. stop() calls it after joining the
    // consumer thread.
    void finish() override {
        std::lock_guard lock(mutex_);
        ++finished_;
    }
    // True at once if count samples have already come, false after 60 s. The sample that ends the
    // wait may still be held by the reader, which releases it only after consume() returns.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return seen_.size() >= count; });
    }
    std::vector<CMSampleBufferRef> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CMSampleBufferRef> seen_;  // not owned: identity only
    int finished_ = 0;
};

class FakeCameraHost : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_ = testing::loadFakeCamera(folder_, LUMIVAR_FIXTURE_PLUGIN);
        ASSERT_NE(fake_.enqueue, nullptr);
        auto started = PluginHost::start(fake_.plugin);
        ASSERT_TRUE(started.has_value()) << started.error();
        host_ = std::move(started).value();
        const auto devices = host_->devices();
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_EQ(devices[0].streams.size(), 1u);
        device_ = devices[0];
    }

    // The order matters: folder_ is read from temporary_, and destruction runs in reverse, so the
    // host goes first and the folder last. A test's reader is a local and goes earlier still, as
    // its stop() uses *host_.
    const testing::TemporaryFolder temporary_{"lumivar-fake"};
    const fs::path folder_ = temporary_.path();
    testing::FakeCamera fake_;
    std::unique_ptr<PluginHost> host_;
    PublishedDevice device_;
};

TEST_F(FakeCameraHost, StartUpCollectsThePublishedDeviceAndItsStreamWithTheirProperties) {
    LumivarCMIOObjectInfo info{};
    ASSERT_EQ(lumivarCMIOObjectGetInfo(host_->objectID(), &info), noErr);
    EXPECT_EQ(info.classID, static_cast<CMIOClassID>(kCMIOPlugInClassID));

    const DeviceDescription description = describeDevice(*host_, device_);
    EXPECT_EQ(description.name, "Fake camera");
    EXPECT_EQ(description.manufacturer, std::nullopt);  // the fake has none
    ASSERT_EQ(description.streams.size(), 1u);
    EXPECT_EQ(description.streams[0].frameRates, (std::vector<double>{15.0, 30.0}));
    EXPECT_TRUE(description.streams[0].formats.empty());
}

TEST_F(FakeCameraHost, ReaderHandsEverySampleToTheSinksInOrderAndReleasesIt) {
    auto sink = std::make_shared<RecordingSink>();
    auto started = StreamReader::start(*host_, device_.id, device_.streams[0], {sink});
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& reader = *started;
    EXPECT_TRUE(fake_.running());

    std::vector<CFRef<CMSampleBufferRef>> samples;
    for (int i = 0; i < 20; ++i) {
        samples.push_back(testing::blackPicture(64, 48));
        ASSERT_EQ(fake_.enqueue(samples.back().get()), noErr);
    }
    ASSERT_TRUE(sink->waitFor(samples.size()));
    reader->stop();

    EXPECT_FALSE(fake_.running());
    EXPECT_EQ(sink->finished(), 1);
    const auto seen = sink->seen();
    ASSERT_EQ(seen.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i], samples[i].get());
        EXPECT_EQ(CFGetRetainCount(samples[i].get()), 1);  // only the test's own reference left
    }
    EXPECT_EQ(reader->samplesTaken(), samples.size());
    reader->stop();  // a second stop does nothing
    EXPECT_EQ(sink->finished(), 1);
}

TEST_F(FakeCameraHost, SamplesStillQueuedAtStopReachTheSinksBeforeTheyFinish) {
    auto sink = std::make_shared<RecordingSink>();
    auto started = StreamReader::start(*host_, device_.id, device_.streams[0], {sink});
    ASSERT_TRUE(started.has_value());
    auto& reader = *started;
    // Queued behind the reader's back: no callback, so only polling or the final drain sees it.
    auto late = testing::blackPicture(64, 48);
    CFRetain(late.get());
    {
        CMSimpleQueueRef queue = nullptr;
        ASSERT_EQ(host_->table().StreamCopyBufferQueue(host_->ref(), device_.streams[0], nullptr,
                                                       nullptr, &queue),
                  noErr);
        ASSERT_EQ(CMSimpleQueueEnqueue(queue, late.get()), noErr);
        CFRelease(queue);
    }
    reader->stop();
    EXPECT_EQ(sink->seen().size(), 1u);
    EXPECT_EQ(CFGetRetainCount(late.get()), 1);
}

TEST_F(FakeCameraHost, ReaderOnAStreamThePlugInDoesNotKnowFailsWithTheStatus) {
    auto started = StreamReader::start(*host_, device_.id, device_.streams[0] + 100,
                                       {std::make_shared<RecordingSink>()});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              "StreamCopyBufferQueue failed: " + std::to_string(kCMIOHardwareBadObjectError));
    EXPECT_FALSE(fake_.running());
}

}  // namespace
}  // namespace lumivar
