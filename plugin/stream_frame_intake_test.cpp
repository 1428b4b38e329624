/*
 * Exercises the path from a phone's messages to the client's queue and back, without real phones
 * or a real link. A fake channel feeds the controller, the controller decodes and informs its
 * listeners, and the stream under test queues, drops or replaces samples. Work the stream posts
 * runs when the test calls runPosted, so the tests decide when the controller learns of a start,
 * stop or registration. A recording listener beside the stream keeps a reference to each decoded
 * sample, which lets tests compare identity and order and read leaks off retain counts. Some tests
 * add client threads, while the test's own thread stays the delivery thread. Two tests at plain
 * settings level check the size rules and the printed line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/status_line.h"
#include "platform/system/system_log.h"
#include "plugin/phone_picture.h"
#include "plugin/stream.h"
#include "plugin/testing/log_recorder.h"
#include "shared/link/devices/testing/fake_peer_channel.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "shared/video/testing/h264_encoder.h"

namespace lumivar {
namespace {

using testing::FakePeerChannel;
using testing::RecordingListener;

using lumivar::testing::LogRecorder;

// A stream listening to a controller on the fake channel; the test's thread is the delivery
// thread. The recorder keeps a reference to every sample the controller makes.
class FrameIntake : public ::testing::Test {
  protected:
    // Tests with a table of cases call this again for each case, on top of the framework's own
    // call, so every member must be replaced here for a case to start with an empty queue and no
    // phones.
    void SetUp() override {
        auto fake = std::make_unique<FakePeerChannel>();
        // Taken before the move below, which leaves the unique pointer null; the link owns the
        // channel from then on.
        channel = fake.get();
        link = PhoneLink::create(std::move(fake), [] { return ActiveApp{"Test Host", ""}; });
        controller = &link->controller();
        recorder = std::make_shared<RecordingListener>(channel->log());
        controller->addListener(recorder);
        stream = Stream::create(link);
        ASSERT_TRUE(stream->listen());
        // listen() has only posted the registration. Until the posted work runs, the controller
        // does not know the stream and no sample would reach the queue.
        channel->runPosted();
    }
    // Start and stop as the client calls them, then the controller's part on the delivery thread.
    void start() {
        ASSERT_TRUE(stream->start());
        channel->runPosted();
    }
    void stop() {
        ASSERT_TRUE(stream->stop());
        channel->runPosted();
    }

    // Phones connected after the handshake: the first becomes the active one.
    void connectActive(const std::vector<std::string>& ids, bool cameraEnabled = true) {
        // The handshake must come before the phones: a phone that connects without it does not
        // become active, and the assertion below would fail.
        channel->completeHandshake();
        for (const auto& id : ids) {
            channel->connectPhone(id);
        }
        ASSERT_TRUE(controller->active());
        // Written straight into the controller's object instead of being sent as a settings
        // message, so the stream is not notified and keeps the format and rate it was built with.
        controller->active()->settings->isCameraEnabled = cameraEnabled;
    }
    // Each call starts again at the clip's first message and wraps round at its end, so any count
    // works whatever the clip's length.
    void sendVideo(const std::string& id, size_t count = 1) {
        for (size_t i = 0; i < count; ++i) {
            channel->receive(
                static_cast<uint32_t>(MessageType::video),
                std::span<const uint8_t>(
                    lumivar::testing::smallPhoneClip()[i %
                                                       lumivar::testing::smallPhoneClip().size()]),
                id);
        }
    }
    int32_t queued() { return CMSimpleQueueGetCount(stream->queue()); }
    // Takes the oldest entry out of the queue; the caller owns it.
    CFRef<CMSampleBufferRef> take() {
        // Dequeuing hands over the reference that enqueue gave to the queue, so it is adopted and
        // not retained again; a second retain would upset the retain counts checked below. An
        // empty queue yields null.
        return CFRef<CMSampleBufferRef>::adopt(static_cast<CMSampleBufferRef>(
            const_cast<void*>(CMSimpleQueueDequeue(stream->queue()))));
    }

    // Points into what link owns, as controller does; both are valid only as long as link holds
    // the current object.
    FakePeerChannel* channel = nullptr;
    std::shared_ptr<PhoneLink> link;
    MacDeviceController* controller = nullptr;
    std::shared_ptr<RecordingListener> recorder;
    std::shared_ptr<Stream> stream;
};

// Comparing decoded with queued shows who dropped the video. Phone B's is dropped by the
// controller (0 decoded), while a stopped stream or a camera that is off gives 3 decoded and 0
// queued, so the stream itself refused them.
TEST_F(FrameIntake, SamplesAreQueuedOnlyWhileRunningWithTheActivePhonesCameraOn) {
    const struct {
        const char* name;
        bool start;
        bool handshake;  // without it no phone becomes active
        bool cameraEnabled;
        const char* sender;
        size_t decoded;  // the controller decodes the active phone's video only
        int32_t queued;
    } cases[] = {
        {"running, camera on", true, true, true, "A", 3, 3},
        {"from a phone that is not the active one", true, true, true, "B", 0, 0},
        {"not running", false, true, true, "A", 3, 0},
        {"camera off", true, true, false, "A", 3, 0},
        {"no active phone", true, false, true, "A", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        LogRecorder log;
        if (c.handshake) {
            connectActive({"A", "B"}, c.cameraEnabled);
            ASSERT_EQ(controller->active()->id(), "A");
        } else {
            channel->connectPhone("A");
            ASSERT_FALSE(controller->active());
        }
        if (c.start) {
            start();
        }
        sendVideo(c.sender, 3);
        ASSERT_EQ(recorder->samples.size(), c.decoded);
        EXPECT_EQ(queued(), c.queued);
        // Dropping is silent.
        EXPECT_EQ(log.lines().size(), 0u);
        // Pointer equality shows that the queue holds the very samples the controller delivered,
        // oldest first, and not copies.
        for (int32_t i = 0; i < c.queued; ++i) {
            EXPECT_EQ(take().get(), recorder->samples[static_cast<size_t>(i)].get());
        }
    }
}

// Fifteen samples fill the queue to queueCapacity. The sixteenth finds 15 >= 15, so the stream
// drains all fifteen and then enqueues the new one, leaving a count of 1 and not 15.
TEST_F(FrameIntake, AFullQueueIsEmptiedForTheNewSampleAndItsSamplesReleased) {
    connectActive({"A"});
    start();
    sendVideo("A", 15);
    ASSERT_EQ(queued(), 15);
    // One reference is the recorder's and one the queue's. After the queue is emptied the same
    // samples must be back at 1.
    EXPECT_EQ(CFGetRetainCount(recorder->samples[0].get()), 2);

    LogRecorder log;
    sendVideo("A");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"onBufferReceive(_:deviceId:): queue is full"});
    ASSERT_EQ(queued(), 1);
    for (size_t i = 0; i < 15; ++i) {
        ASSERT_EQ(CFGetRetainCount(recorder->samples[i].get()), 1) << "sample " << i;
    }
    EXPECT_EQ(take().get(), recorder->samples[15].get());
}

// With the last phone gone there is no active phone, so connectionDidChange gets past its early
// returns, drains the queue and adds the black picture. It does not look at running, which is why
// the stopped case expects the picture too.
TEST_F(FrameIntake, TheLastPhoneGoingAwayLeavesOneBlackPictureAtTimeZero) {
    const struct {
        const char* name;
        bool running;
        size_t samplesBefore;
    } cases[] = {
        {"running, with samples queued", true, 5},
        {"running, queue empty", true, 0},
        {"not running", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        connectActive({"A"});
        start();
        sendVideo("A", c.samplesBefore);
        if (!c.running) {
            stop();
        }
        channel->disconnectPhone("A");
        // Exactly one: with five samples queued before, a missing drain would show as 6.
        ASSERT_EQ(queued(), 1);
        const auto picture = take();
        // The sample wraps the stream's current black buffer itself, so identity is compared and
        // not pixels.
        EXPECT_EQ(CMSampleBufferGetImageBuffer(picture.get()), stream->blankPixelBuffer().get());
        EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(picture.get()).value, 0);
        for (const auto& sample : recorder->samples) {
            EXPECT_EQ(CFGetRetainCount(sample.get()), 1);
        }
    }
}

// Each case leaves connectionDidChange by an early return. For -B the active phone is still A,
// which is not the one that left; for +C the connected flag ends it; for -A phone B is active by
// then, so the queued pictures stay until B's video follows.
TEST_F(FrameIntake, OtherConnectionChangesLeaveTheQueueAlone) {
    const struct {
        const char* name;
        const char* change;  // "+X" connects X, "-X" disconnects it
    } cases[] = {
        {"a phone that is not the active one goes away", "-B"},
        {"a phone connects", "+C"},
        {"the active phone goes away and another takes over", "-A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        connectActive({"A", "B"});
        start();
        sendVideo("A", 2);
        // Skips the sign, so "-B" gives the id "B".
        const std::string id = c.change + 1;
        if (c.change[0] == '+') {
            channel->connectPhone(id);
        } else {
            channel->disconnectPhone(id);
        }
        EXPECT_EQ(queued(), 2);
        EXPECT_EQ(take().get(), recorder->samples[0].get());
        EXPECT_EQ(take().get(), recorder->samples[1].get());
    }
}

TEST_F(FrameIntake, StartAndStopTellThePhonesWhetherVideoIsWanted) {
    connectActive({"A"});
    // Connecting has already written to the shared event log; clearing it leaves just the messages
    // caused by start and stop.
    channel->log()->clear();
    start();
    EXPECT_TRUE(stream->running());
    EXPECT_TRUE(controller->isTransmittingVideo());
    stop();
    EXPECT_FALSE(stream->running());
    EXPECT_FALSE(controller->isTransmittingVideo());
    EXPECT_EQ(*channel->log(), (testing::EventLog{"A <- state(active=true, video=true)",
                                                  "A <- state(active=true, video=false)"}));
}

// The callback is called from enqueue, which the black picture also passes through: two video
// samples and one black picture make three calls. Each carries the object id set beforehand and a
// null token.
TEST_F(FrameIntake, TheClientsCallbackHearsOfEveryEnqueue) {
    struct Calls {
        std::vector<CMIOStreamID> streams;
        std::vector<void*> tokens;
    } calls;
    const auto proc = [](CMIOStreamID streamID, void* token, void* refCon) {
        auto* seen = static_cast<Calls*>(refCon);
        seen->streams.push_back(streamID);
        seen->tokens.push_back(token);
    };
    stream->setObjectID(42);
    CMSimpleQueueRef queue = nullptr;
    ASSERT_TRUE(stream->copyBufferQueue(proc, &calls, &queue));
    const auto owned = CFRef<CMSimpleQueueRef>::adopt(queue);
    connectActive({"A"});
    start();
    sendVideo("A", 2);
    channel->disconnectPhone("A");  // the black picture
    EXPECT_EQ(calls.streams, (std::vector<CMIOStreamID>{42, 42, 42}));
    EXPECT_EQ(calls.tokens, (std::vector<void*>{nullptr, nullptr, nullptr}));

    // A null callback stops the calls.
    ASSERT_TRUE(stream->copyBufferQueue(nullptr, nullptr, &queue));
    // The second copyBufferQueue retained the queue once more for the caller. That reference is
    // given back here, while owned still holds the one from the first call.
    CFRelease(queue);
    channel->connectPhone("A");
    // Gets the next sample past the stream's camera check. Were it dropped there, no enqueue would
    // happen and an unchanged count of 3 would say nothing about the null callback.
    controller->active()->settings->isCameraEnabled = true;
    sendVideo("A");
    EXPECT_EQ(calls.streams.size(), 3u);
}

// Once a replacement of the queue callback has returned, the old callback is never called with
// the old context, so the client may free it at once: the client here hooks and unhooks a fresh
// context over and over while the phone's video is enqueued on the delivery thread.
TEST_F(FrameIntake, AReplacedCallbackIsNeverCalledWithItsOldContext) {
    // given is written by the client thread and read by the callback on the delivery thread, hence
    // atomic. It stands for memory the client still owns; a call that finds it false came too
    // late.
    struct Context {
        std::atomic<bool> given{true};
        std::atomic<int>* lateCalls = nullptr;
    };
    const auto proc = [](CMIOStreamID, void*, void* refCon) {
        auto* context = static_cast<Context*>(refCon);
        std::this_thread::yield();  // widens the window in which a replacement may come
        if (!context->given) {
            ++*context->lateCalls;
        }
    };
    connectActive({"A"});
    start();
    std::atomic<int> lateCalls{0};
    std::atomic<bool> hooking{true};
    // Given-up contexts are kept, not freed, so that a late call is counted rather than undefined.
    std::vector<std::unique_ptr<Context>> contexts;
    std::thread client([&] {
        for (int round = 0; round < 20000; ++round) {
            // Contexts are held through unique pointers so that their addresses stay put when the
            // vector grows; the stream was given the raw address.
            auto& context = contexts.emplace_back(std::make_unique<Context>());
            context->lateCalls = &lateCalls;
            CMSimpleQueueRef queue = nullptr;
            ASSERT_TRUE(stream->copyBufferQueue(proc, context.get(), &queue));
            CFRelease(queue);
            ASSERT_TRUE(stream->copyBufferQueue(nullptr, nullptr, &queue));
            CFRelease(queue);
            // Cleared only after the unhooking call has returned. Clearing it earlier would count
            // calls that were still allowed, since a call in progress may use the context until
            // then.
            context->given = false;
        }
        hooking = false;
    });
    // This thread plays the delivery thread and keeps enqueuing for as long as the client swaps
    // callbacks. Taking each sample out again keeps the queue from filling up.
    while (hooking) {
        sendVideo("A");
        (void)take();
    }
    client.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

// Replacing a callback waits for a call in progress on another thread; here the call is on the
// same thread, and waiting would never end. The first of three samples triggers the callback,
// which unhooks itself, so calls stays at 1 while all three samples are still queued.
TEST_F(FrameIntake, TheCallbackMayReplaceItselfFromInside) {
    struct Context {
        Stream* stream;
        int calls = 0;
    } context{stream.get()};
    const auto proc = [](CMIOStreamID, void*, void* refCon) {
        auto* self = static_cast<Context*>(refCon);
        ++self->calls;
        CMSimpleQueueRef queue = nullptr;
        if (self->stream->copyBufferQueue(nullptr, nullptr, &queue)) {  // must not wait for itself
            CFRelease(queue);
        }
    };
    CMSimpleQueueRef queue = nullptr;
    ASSERT_TRUE(stream->copyBufferQueue(proc, &context, &queue));
    const auto owned = CFRef<CMSimpleQueueRef>::adopt(queue);
    connectActive({"A"});
    start();
    sendVideo("A", 3);
    EXPECT_EQ(context.calls, 1);
    EXPECT_EQ(queued(), 3);
}

// A link that is stopping cannot take the controller's part of start, stop or listening; that is
// reported, not hidden behind a stream that claims to run.
TEST_F(FrameIntake, AStoppingLinkIsReportedByStartStopAndListen) {
    connectActive({"A"});
    // Set only after the fixture and the phone are in place, because the stream's registration
    // itself needed a post to be accepted.
    channel->refusePosts = true;
    EXPECT_FALSE(stream->start());
    // start() sets running before it posts, so this checks that the refusal cleared it again.
    EXPECT_FALSE(stream->running());
    EXPECT_FALSE(stream->stop());
    EXPECT_FALSE(Stream::create(link)->listen());
    // The posted work never ran, so the controller's own state must be unchanged as well.
    EXPECT_FALSE(controller->isTransmittingVideo());
}

// Settings as a phone sends them: one lens whose formats reach up to largest, the chosen
// resolution and rate.
std::string phoneSettings(Camera::Format::Resolution chosen, double rate,
                          Camera::Format::Resolution largest) {
    // largest and chosen act on different parts of the stream: largest is the only advertised
    // format and bounds the pictures let into the queue, while chosen becomes the current format.
    Settings settings;
    settings.isCameraEnabled = true;
    settings.isCameraAvailable = true;
    Camera lens;
    lens.name = "Back";
    Camera::Format format;
    format.frameRateRange = {1, 60};
    format.resolution = largest;
    lens.availableFormats = {format};
    settings.availableCameras = {lens};
    settings.setActiveLens(lens);
    settings.setActiveResolution(chosen);
    settings.activeFPS = rate;
    return encodeJSON(settings);
}

CMVideoDimensions currentSize(const Stream& stream) {
    // The temporary reference lives until the end of the full expression, and the dimensions are
    // returned by value, so nothing outlives the description.
    return CMVideoFormatDescriptionGetDimensions(stream.formatDescription().get());
}

TEST_F(FrameIntake, TheActivePhonesSettingsAsItConnectsSetTheCurrentFormatAndRate) {
    connectActive({"A", "B"});
    // connectActive changed the settings object without sending a message, so the stream still
    // shows its initial format.
    ASSERT_EQ(currentSize(*stream).width, 960) << "no phone has spoken yet";
    const auto settings = static_cast<uint32_t>(MessageType::settings);
    channel->receive(settings, phoneSettings({1920, 1080}, 60, {3840, 2160}), "A");
    EXPECT_EQ(currentSize(*stream).width, 1920);
    EXPECT_EQ(currentSize(*stream).height, 1080);
    EXPECT_EQ(stream->frameRate(), 60);
    const auto black = stream->blankPixelBuffer();
    ASSERT_TRUE(black);
    EXPECT_EQ(CVPixelBufferGetWidth(black.get()), 1920u) << "the black picture in its size";

    // A phone that is not the active one describes nothing; a rate no picture could be timed
    // at leaves the last one.
    channel->receive(settings, phoneSettings({1280, 720}, 24, {3840, 2160}), "B");
    // B's settings do reach the stream, but settingsDidChange compares the sender with the active
    // phone's id and ignores them.
    EXPECT_EQ(currentSize(*stream).width, 1920);
    EXPECT_EQ(stream->frameRate(), 60);
    channel->receive(settings, phoneSettings({1280, 720}, 0.5, {3840, 2160}), "A");
    // Size and rate are taken over independently: 0.5 is below the minimum of 1 and setFrameRate
    // keeps 60, yet the new size still applies.
    EXPECT_EQ(currentSize(*stream).width, 1280);
    EXPECT_EQ(stream->frameRate(), 60);
}

// The phone's only settings message arrives before this stream exists, so 1280 x 720 at 24 can
// reach it only through its registration. Without that it would stay at its initial 960 wide
// format and 30 frames per second.
TEST_F(FrameIntake, AStreamThatListensAfterThePhoneSpokeDescribesItAtOnce) {
    connectActive({"A"});
    channel->receive(static_cast<uint32_t>(MessageType::settings),
                     phoneSettings({1280, 720}, 24, {1920, 1080}), "A");
    const auto late = Stream::create(link);
    ASSERT_TRUE(late->listen());
    channel->runPosted();
    EXPECT_EQ(currentSize(*late).width, 1280);
    EXPECT_EQ(currentSize(*late).height, 720);
    EXPECT_EQ(late->frameRate(), 24);
}

TEST_F(FrameIntake, APictureLargerThanThePhoneAdvertisesIsRefusedWithOneLogLine) {
    connectActive({"A"});
    start();
    const auto settings = static_cast<uint32_t>(MessageType::settings);
    // The clip's 160 x 120 pictures, from a phone whose lenses go up to 128 x 96 only.
    channel->receive(settings, phoneSettings({128, 96}, 30, {128, 96}), "A");
    // Started after the settings message so that it records just what the refused pictures cause.
    LogRecorder log;
    sendVideo("A", 3);
    // All three were decoded, so it was the stream that refused them. The first stores 160 x 120
    // in refusedSize_ and logs; the next two match the stored size and stay silent.
    ASSERT_EQ(recorder->samples.size(), 3u);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"onBufferReceive(_:deviceId:): picture size "
                                                    "160x120 is larger than the phone advertises"});
    // Held upright the same phone's pictures come with their sides swapped: still its own.
    channel->receive(settings, phoneSettings({120, 160}, 30, {120, 160}), "A");
    // The advertised 120 x 160 and the picture's 160 x 120 have the same long side, 160, and short
    // side, 120, so the picture fits.
    sendVideo("A");
    EXPECT_EQ(queued(), 1);
}

// Long and short sides are bounded separately over all formats. The largest long side is 1920
// (from 1920 x 1080) and the largest short side 1280 (from 1280 x 1280), so 1920 x 1280 is taken
// though no format has it, while 1922 and 1282 each exceed one bound. With nothing advertised the
// absolute limit remains and applies per side: 8192 passes, but 8194 x 2 fails despite its tiny
// area.
TEST(PhonePicture, SizesWithinWhatTheLensesAdvertiseAndTheAbsoluteLimit) {
    Settings advertising;
    Camera lens;
    Camera::Format hd;
    hd.resolution = {1920, 1080};
    Camera::Format wide;
    wide.resolution = {1280, 1280};
    lens.availableFormats = {hd, wide};
    advertising.availableCameras = {lens};
    const Settings silent;  // no lens, no formats
    const struct {
        const char* name;
        const Settings& settings;
        PictureSize size;
        bool taken;
    } cases[] = {
        {"an advertised size", advertising, {1920, 1080}, true},
        {"smaller", advertising, {640, 480}, true},
        {"upright", advertising, {1080, 1920}, true},
        {"the largest sides of two formats", advertising, {1920, 1280}, true},
        {"wider than any", advertising, {1922, 1080}, false},
        {"taller than any short side", advertising, {1920, 1282}, false},
        {"nothing advertised: up to the limit", silent, {8192, 8192}, true},
        {"above the limit", silent, {16384, 16384}, false},
        {"one side above it", silent, {8194, 2}, false},
        {"no size", silent, {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAdvertisedPictureSize(c.settings, c.size), c.taken);
    }
    Settings chosen;
    chosen.setActiveResolution({16384, 16384});
    // A chosen resolution above the absolute limit yields no size at all; it is not cut down to
    // the limit.
    EXPECT_FALSE(chosenPictureSize(chosen));
    chosen.setActiveResolution({1280, 720});
    EXPECT_EQ(chosenPictureSize(chosen), (PictureSize{1280, 720}));
}

// Without a link there is no active phone, so the settings are not followed and the printed line
// is the call's one effect to check.
TEST(FrameIntakeSettings, OnlyAChangePrintsALine) {
    const auto stream = Stream::create(nullptr);
    const struct {
        bool changed;
        std::vector<std::string> printed;
    } cases[] = {{false, {}}, {true, {"Settings changed"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changed);
        const StatusLineCapture printed;
        stream->settingsDidChange(std::make_shared<Settings>(), "A", c.changed);
        EXPECT_EQ(printed.lines(), c.printed);
    }
}

// The client takes samples on its own thread while the phone's video arrives, the active phone
// comes and goes (black pictures) and another client thread changes the format and rate.
TEST_F(FrameIntake, AClientThreadTakesSamplesWhileTheyArrive) {
    connectActive({"A"});
    std::atomic<int> callbacks{0};
    CMSimpleQueueRef queue = nullptr;
    ASSERT_TRUE(stream->copyBufferQueue(
        [](CMIOStreamID, void*, void* refCon) { ++*static_cast<std::atomic<int>*>(refCon); },
        &callbacks, &queue));
    const auto owned = CFRef<CMSimpleQueueRef>::adopt(queue);
    start();

    std::atomic<bool> producing{true};
    std::atomic<int> taken{0};
    std::thread consumer([&] {
        // Both conditions are needed: after producing ends, the loop goes on until the queue is
        // empty, which the final count of 0 and the retain counts rely on.
        while (producing || CMSimpleQueueGetCount(queue) > 0) {
            if (const void* sample = CMSimpleQueueDequeue(queue)) {
                // The dequeued entry brings its reference along, so the consumer has to release it
                // or the sample would leak.
                CFRelease(sample);
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread settingsClient([&] {
        const auto& formats = stream->formatDescriptions();
        for (int i = 0; producing && i < 200; ++i) {
            // The property's data is the reference itself, so its address and pointer size are
            // passed. Alternating between two formats makes the stream remake its black picture
            // while the delivery thread may be queuing one.
            const CMFormatDescriptionRef format = formats[static_cast<size_t>(i) % 2].get();
            (void)stream->setPropertyData({0x70667420, 0, 0}, sizeof format, &format);  // 'pft '
            const double rate = i % 2 == 0 ? 60.0 : 24.0;
            (void)stream->setPropertyData({0x6E667274, 0, 0}, sizeof rate, &rate);  // 'nfrt'
        }
    });

    int blackPictures = 0;
    // Twenty samples exceed the capacity of 15, so a slow consumer also meets the emptying of a
    // full queue. Each disconnect then drains the queue and adds a black picture, racing the
    // consumer for the remaining entries.
    for (int round = 0; round < 20; ++round) {
        sendVideo("A", 20);
        channel->disconnectPhone("A");
        ++blackPictures;
        channel->connectPhone("A");
        // The test sets the camera flag again after each reconnect so that the next round's video
        // passes the stream's camera check.
        controller->active()->settings->isCameraEnabled = true;
    }
    // Cleared only after the last enqueue; otherwise the consumer could leave while samples were
    // still to come.
    producing = false;
    consumer.join();
    settingsClient.join();

    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(CMSimpleQueueGetCount(queue), 0);
    // Every entry taken was enqueued, and each successful enqueue calls back once. Entries the
    // stream drained itself were called back but never taken, hence at least and not equal.
    EXPECT_GE(callbacks.load(), taken.load());
    EXPECT_GE(callbacks.load(), blackPictures);
    // Every sample is released: by the consumer, or by the stream when the queue was emptied.
    for (const auto& sample : recorder->samples) {
        // One reference is left, the recorder's. A higher count would mean that an entry was
        // neither consumed nor drained with its release.
        ASSERT_EQ(CFGetRetainCount(sample.get()), 1);
    }
}

}  // namespace
}  // namespace lumivar
