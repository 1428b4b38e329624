/*
 * Pins down how edits to a device's settings (frame rate, flash, resolution, lens) change the
 * record, and when they notify the controller. Each table row takes a fresh device and recording
 * controller, writes a starting state straight into the settings, makes one edit, then compares
 * the resulting fields and the recorded updates. The recorder copies the settings at the moment of
 * each update, so an edit that notified before it was finished would show up as a mismatch. The
 * last tests look at a new device, a state sent as JSON, and the debug text.
 */
#include "shared/records/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/records/device_controller_protocol.h"

namespace lumivar {
namespace {

using Resolution = Camera::Format::Resolution;

// What the device's settings held at the moment update was called.
struct Sent {
    // Used only to compare addresses; it does not keep the device alive.
    const Device* device;
    // Empty when no lens was active, the same convention expectUpdates applies to the live
    // settings.
    std::string lens;
    Resolution resolution;
    double fps;
    bool mirrored;
    bool flash;
};

// Takes the controller's place and keeps updates and payloads in call order instead of sending
// them.
class RecordingController final : public DeviceControllerProtocol {
  public:
    void update(const std::shared_ptr<Device>& device) override {
        const Settings& s = *device->settings;
        // The values are copied now because the settings object is shared and goes on changing.
        // Storing the pointer instead would make each recorded update show the final state, and
        // the comparison in expectUpdates would prove nothing.
        updates.push_back({device.get(), s.activeLens() ? s.activeLens()->name : "",
                           s.activeResolution(), s.activeFPS, s.isMirrored, s.isFlashEnabled});
    }
    void sendPayload(std::string json, uint32_t type, const Device& device) override {
        // The id is stored as text, so a payload can be examined without the device it was sent
        // to.
        payloads.push_back({std::move(json), type, device.id()});
    }

    struct Payload {
        std::string json;
        uint32_t type;
        std::string deviceId;
    };
    std::vector<Sent> updates;
    std::vector<Payload> payloads;
};

// The first two values are the same for every format built here, so formats differ only by frame
// rate range and size.
Camera::Format format(int64_t width, int64_t height, double minFPS, double maxFPS) {
    return {4.0, 1.0, {minFPS, maxFPS}, {width, height}};
}

// Lenses built here share one type and differ by name, position, flash and formats.
Camera lens(const char* name, int64_t position, bool flash, std::vector<Camera::Format> formats) {
    Camera camera;
    camera.name = name;
    camera.type.name = "wide";
    // In the lens tests 1 is a back lens, 2 a front lens and 0 a lens with no stated position.
    camera.position = position;
    camera.isFlashAvailable = flash;
    // The order of the list is part of a test's input: where several formats match, the tests
    // expect the first one to win.
    camera.availableFormats = std::move(formats);
    return camera;
}

class DeviceEdits : public ::testing::Test {
  protected:
    // Gives the tests without a table their device; in a table test the first row simply replaces
    // it.
    void SetUp() override { reset(); }

    // A fresh controller and device, for each row of a table.
    void reset() {
        // The controller comes first because the device is created with it.
        controller = std::make_shared<RecordingController>();
        device = Device::create("phone-1", controller);
    }

    // Puts the device in the given state without going through the edit operations.
    void start(const std::optional<Camera>& activeLens, Resolution resolution, double fps,
               bool mirrored = false, bool flash = false) {
        // The state need not be consistent. Tests use this to begin with a size the lens lacks or
        // with flash on for a lens that has none. Nothing is recorded on the way, so the count of
        // updates starts at 0.
        Settings& s = *device->settings;
        s.setActiveLens(activeLens);
        s.setActiveResolution(resolution);
        s.activeFPS = fps;
        s.isMirrored = mirrored;
        s.isFlashEnabled = flash;
    }

    // Looked up through the device on each call, so it follows the new device after a reset.
    Settings& settings() { return *device->settings; }

    // Each update must carry the whole edit: it comes after every field has been set.
    void expectUpdates(size_t count) {
        // A wrong count leaves only this function, so the remaining rows of a table still run.
        ASSERT_EQ(controller->updates.size(), count);
        // The recorded values are compared with the settings as they are now. That works as long
        // as no later edit has changed them, so call this before making another change.
        for (const Sent& sent : controller->updates) {
            EXPECT_EQ(sent.device, device.get());
            EXPECT_EQ(sent.lens, settings().activeLens() ? settings().activeLens()->name : "");
            EXPECT_EQ(sent.resolution, settings().activeResolution());
            EXPECT_EQ(sent.fps, settings().activeFPS);
            EXPECT_EQ(sent.mirrored, settings().isMirrored);
            EXPECT_EQ(sent.flash, settings().isFlashEnabled);
        }
    }

    // The device does not keep the controller alive; this pointer does. Once it is reset,
    // expectUpdates can no longer be called, since it reads the updates through it.
    std::shared_ptr<RecordingController> controller;
    std::shared_ptr<Device> device;
};

// A rate within the active format's range is taken as it is. For a rate outside it, the rows
// expect the first of 60, 30 and 24 that the range holds, and its maximum if it holds none. So
// 28-32 gives 30 rather than 32, 1-25 gives 24 rather than 25, and 25-29 gives 29. The nearest end
// plays no part: asking for 10 on 40-50 gives 50.
TEST_F(DeviceEdits, SetFrameRatePicksARateTheActiveFormatHolds) {
    const struct {
        const char* name;
        double minFPS, maxFPS;
        // The row with 1280 x 720 names a size the lens lacks, which is how it reaches a state
        // with a lens but no active format.
        Resolution active;  // 1920 x 1080 is the lens's only format
        double startFPS;
        double fps;
        bool notify;
        double expectedFPS;
        size_t updates;
    } cases[] = {
        {"inside the range", 1, 60, {1920, 1080}, 30, 50, true, 50, 1},
        {"above 24-60 gives 60", 24, 60, {1920, 1080}, 30, 120, true, 60, 1},
        {"above 1-25 gives 24", 1, 25, {1920, 1080}, 30, 120, true, 24, 1},
        {"above 25-29 gives its maximum", 25, 29, {1920, 1080}, 30, 120, true, 29, 1},
        {"below 40-50 gives its maximum", 40, 50, {1920, 1080}, 45, 10, true, 50, 1},
        {"between 28-32 gives 30", 28, 32, {1920, 1080}, 29, 10, true, 30, 1},
        {"the range's ends are inside", 24, 60, {1920, 1080}, 30, 24, true, 24, 1},
        {"sent even when the rate ends up unchanged", 1, 60, {1920, 1080}, 60, 120, true, 60, 1},
        {"the current rate again does nothing", 1, 60, {1920, 1080}, 30, 30, true, 30, 0},
        {"no active format does nothing", 1, 60, {1280, 720}, 30, 60, true, 30, 0},
        {"without notify the rate is set, not sent", 1, 60, {1920, 1080}, 30, 50, false, 50, 0},
    };
    for (const auto& c : cases) {
        // Names the row in failure messages, including those raised inside expectUpdates.
        SCOPED_TRACE(c.name);
        // Without a fresh controller the updates of earlier rows would be counted again.
        reset();
        start(lens("Back", 1, true, {format(1920, 1080, c.minFPS, c.maxFPS)}), c.active,
              c.startFPS);
        device->setFrameRate(c.fps, c.notify);
        // Exact comparison works because the rates are whole numbers, which a double holds
        // exactly.
        EXPECT_EQ(settings().activeFPS, c.expectedFPS);
        expectUpdates(c.updates);
    }
}

TEST_F(DeviceEdits, SetFrameRateWithoutActiveLensDoesNothing) {
    start(std::nullopt, {1920, 1080}, 30);
    // Notify is on, so a count of 0 shows that the edit was dropped and not just kept quiet.
    device->setFrameRate(60, true);
    EXPECT_EQ(settings().activeFPS, 30);
    expectUpdates(0);
}

// The expected result is on only if on was asked for and the active lens has a flash. An update
// goes out when that result differs from the stored value, not when the request does: asking for
// on without a flash sends nothing if the flash was off, but sends one update if it was on,
// because the result is off.
TEST_F(DeviceEdits, SetFlashNeedsALensWithFlashAndSendsOnlyChanges) {
    const struct {
        const char* name;
        std::optional<bool> lensHasFlash;  // none: no active lens
        bool before;
        bool enabled;
        bool after;
        size_t updates;
    } cases[] = {
        {"on with a flash", true, false, true, true, 1},
        {"off with a flash", true, true, false, false, 1},
        {"on again", true, true, true, true, 0},
        {"on without a flash stays off, nothing sent", false, false, true, false, 0},
        {"a stale on without a flash is turned off", false, true, true, false, 1},
        {"on without an active lens stays off", std::nullopt, false, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Stays empty for the row without an active lens.
        std::optional<Camera> active;
        if (c.lensHasFlash) {
            active = lens("Back", 1, *c.lensHasFlash, {format(1920, 1080, 1, 60)});
        }
        // The flash is written directly so that a row can begin with it on although the lens has
        // none.
        start(active, {1920, 1080}, 30, false, c.before);
        device->setFlash(c.enabled);
        EXPECT_EQ(settings().isFlashEnabled, c.after);
        expectUpdates(c.updates);
    }
}

// The label alone selects the format, and only then is the rate fitted to that format's range.
// Asking for 1080p 16:9 at 60 therefore ends at 30: the 1-30 format comes first, and the later
// 1-60 one is not used although it would hold the rate.
TEST_F(DeviceEdits, SetResolutionTakesTheFirstFormatWithTheLabelAndAFittingRate) {
    // The two 1920 x 1080 formats must stay in this order, since rows depend on the 1-30 one being
    // found first. In the 800 x 600 format the minimum is above the maximum, so no rate can lie
    // inside it.
    const Camera back = lens(
        "Back", 1, true,
        {
            format(1920, 1080, 1, 30), format(1280, 720, 1, 120), format(640, 480, 1, 30),
            format(1920, 1080, 1, 60),                             // same label as the first
            format(1440, 1080, 25, 29), format(800, 600, 30, 20),  // a range that holds nothing
        });
    const struct {
        const char* name;
        // Height and aspect ratio together: 1920 x 1080 is 1080p 16:9 while 1440 x 1080 is 1080p
        // 4:3, so the height alone would not tell them apart.
        const char* label;
        Resolution startResolution;
        double startFPS;
        // False still changes the record; only the update is held back.
        bool notify;
        Resolution resolution;
        double fps;
        size_t updates;
    } cases[] = {
        {"a size whose range holds the rate",
         "720p 16:9",
         {1920, 1080},
         30,
         true,
         {1280, 720},
         30,
         1},
        {"the size and rate in force send nothing",
         "1080p 16:9",
         {1920, 1080},
         30,
         true,
         {1920, 1080},
         30,
         0},
        {"the first of two formats decides the rate",
         "1080p 16:9",
         {1280, 720},
         60,
         true,
         {1920, 1080},
         30,
         1},
        {"the same size with a rate it lacks",
         "1080p 16:9",
         {1920, 1080},
         60,
         true,
         {1920, 1080},
         30,
         1},
        {"a rate outside 1-30 becomes 30", "480p 4:3", {1280, 720}, 120, true, {640, 480}, 30, 1},
        {"a rate outside 25-29 becomes 29",
         "1080p 4:3",
         {1280, 720},
         120,
         true,
         {1440, 1080},
         29,
         1},
        {"a range holding nothing still sends the size",
         "600p 4:3",
         {1280, 720},
         20,
         true,
         {800, 600},
         20,
         1},
        {"an unknown label does nothing", "1200p 16:10", {1280, 720}, 30, true, {1280, 720}, 30, 0},
        {"without notify nothing is sent", "480p 4:3", {1280, 720}, 120, false, {640, 480}, 30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        start(back, c.startResolution, c.startFPS);
        device->setResolution(c.label, c.notify);
        EXPECT_EQ(settings().activeResolution(), c.resolution);
        EXPECT_EQ(settings().activeFPS, c.fps);
        // The kept active format follows the new size: the first format of that size.
        const auto expectedFormat =
            std::find_if(back.availableFormats.begin(), back.availableFormats.end(),
                         [&](const Camera::Format& f) { return f.resolution == c.resolution; });
        // Keeps the next check from dereferencing the end iterator if a row names a size the lens
        // does not have.
        ASSERT_NE(expectedFormat, back.availableFormats.end());
        // For 1920 x 1080 this is the 1-30 format, the same one that decided the rate.
        EXPECT_EQ(settings().activeFormat(), *expectedFormat);
        expectUpdates(c.updates);
    }
}

TEST_F(DeviceEdits, SetResolutionOnALensWithoutFormatsDoesNothing) {
    start(lens("Empty", 1, false, {}), {1920, 1080}, 30);
    device->setResolution("1080p 16:9", true);
    // The parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(settings().activeResolution(), (Resolution{1920, 1080}));
    expectUpdates(0);
}

// The rows expect the size to stay if the new lens has it in a format that holds the current rate.
// Otherwise the choice is 1080p, then 720p, then the first format, with the rate fitted as in
// setFrameRate. Mirroring changes only when the position does: on for front, off for back,
// untouched for an unspecified position. Flash goes off if the new lens has none.
TEST_F(DeviceEdits, SetLensFollowsPositionFlashAndTheFormatsOfTheNewLens) {
    const Camera wide =
        lens("Back Wide", 1, true,
             {format(1920, 1080, 1, 60), format(1280, 720, 1, 120), format(3840, 2160, 1, 30)});
    // Coming from 1920 x 1080 at 60, neither format fits both size and rate. The expected result
    // is 1920 x 1080 at 30, although 1280 x 720 is listed first and would hold 60: the default
    // size outranks list order and rate.
    const Camera ultra =
        lens("Back Ultra", 1, false, {format(1280, 720, 1, 60), format(1920, 1080, 1, 30)});
    // 640 x 480 is listed first, so ending at 1280 x 720 shows that 720p is preferred over list
    // order.
    const Camera front =
        lens("Front", 2, false, {format(640, 480, 1, 30), format(1280, 720, 1, 30)});
    const Camera external = lens("External", 0, false, {format(1920, 1080, 1, 60)});
    // Has neither 1080p nor 720p, which leaves the first format as the choice.
    const Camera oddSizes =
        lens("Odd", 1, false, {format(1000, 1000, 1, 30), format(640, 480, 1, 60)});
    // The range 1-20 holds none of 60, 30 and 24, so the rate drops to its maximum, 20.
    const Camera slow = lens("Slow", 1, false, {format(1280, 720, 1, 20)});
    // A front lens with nothing to choose from: mirroring and flash must still follow it while
    // size and rate stay.
    const Camera noFormats = lens("No Formats", 2, false, {});
    // Differs from wide by name alone, which must be enough to count as another lens.
    Camera wideTwin = wide;
    wideTwin.name = "Back Wide 2";

    const struct {
        const char* name;
        std::optional<Camera> from;
        Resolution startResolution;
        double startFPS;
        // A flag left out of a row is false, and for the expected flags that is a real check: a
        // row that starts mirrored and omits mirrored demands that mirroring was turned off.
        bool startMirrored = false;
        bool startFlash = false;
        Camera to;
        bool notify;
        Resolution resolution;
        double fps;
        bool mirrored = false;
        bool flash = false;
        size_t updates;
    } cases[] = {
        {.name = "back to front mirrors and picks 720p",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .to = front,
         .notify = true,
         .resolution = {1280, 720},
         .fps = 30,
         .mirrored = true,
         .updates = 1},
        {.name = "front to back stops mirroring",
         .from = front,
         .startResolution = {1280, 720},
         .startFPS = 30,
         .startMirrored = true,
         .to = wide,
         .notify = true,
         .resolution = {1280, 720},
         .fps = 30,
         .updates = 1},
        {.name = "between two back lenses the mirror stays",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .startMirrored = true,
         .to = ultra,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .mirrored = true,
         .updates = 1},
        {.name = "first lens: front mirrors",
         .from = std::nullopt,
         .startResolution = {1280, 720},
         .startFPS = 30,
         .to = front,
         .notify = true,
         .resolution = {1280, 720},
         .fps = 30,
         .mirrored = true,
         .updates = 1},
        {.name = "first lens: back does not",
         .from = std::nullopt,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .startMirrored = true,
         .to = wide,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .updates = 1},
        {.name = "unspecified position leaves the mirror",
         .from = front,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .startMirrored = true,
         .to = external,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .mirrored = true,
         .updates = 1},
        {.name = "the same lens again sends nothing",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .startFlash = true,
         .to = wide,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .flash = true,
         .updates = 0},
        {.name = "a lens equal but for its name is a change",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .to = wideTwin,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .updates = 1},
        {.name = "flash goes off on a lens without one",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .startFlash = true,
         .to = ultra,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .updates = 1},
        {.name = "same size, rate it lacks: its default 1080p at 30",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 60,
         .to = ultra,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 30,
         .updates = 1},
        {.name = "no 1080p or 720p: the first format, rate kept",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .to = oddSizes,
         .notify = true,
         .resolution = {1000, 1000},
         .fps = 30,
         .updates = 1},
        {.name = "no preferred rate fits: the range's maximum",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .to = slow,
         .notify = true,
         .resolution = {1280, 720},
         .fps = 20,
         .updates = 1},
        {.name = "a 4K rate of 120 becomes 60 on 1080p",
         .from = wide,
         .startResolution = {3840, 2160},
         .startFPS = 120,
         .to = external,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 60,
         .updates = 1},
        {.name = "without notify nothing is sent",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 30,
         .to = front,
         .notify = false,
         .resolution = {1280, 720},
         .fps = 30,
         .mirrored = true,
         .updates = 0},
        {.name = "no formats: size and rate kept, still sent",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 60,
         .startFlash = true,
         .to = noFormats,
         .notify = true,
         .resolution = {1920, 1080},
         .fps = 60,
         .mirrored = true,
         .updates = 1},
        {.name = "no formats without notify",
         .from = wide,
         .startResolution = {1920, 1080},
         .startFPS = 60,
         .to = noFormats,
         .notify = false,
         .resolution = {1920, 1080},
         .fps = 60,
         .mirrored = true,
         .updates = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        start(c.from, c.startResolution, c.startFPS, c.startMirrored, c.startFlash);
        device->setLens(c.to, c.notify);
        // Stops before the next line dereferences an empty optional.
        ASSERT_TRUE(settings().activeLens());
        EXPECT_EQ(*settings().activeLens(), c.to);
        EXPECT_EQ(settings().activeResolution(), c.resolution);
        EXPECT_EQ(settings().activeFPS, c.fps);
        EXPECT_EQ(settings().isMirrored, c.mirrored);
        EXPECT_EQ(settings().isFlashEnabled, c.flash);
        expectUpdates(c.updates);
    }
}

TEST_F(DeviceEdits, SetLensWithALensFromTheDevicesOwnList) {
    // The interface passes lenses that live inside the very settings being edited.
    settings().availableCameras = {lens("Back", 1, true, {format(1920, 1080, 1, 60)}),
                                   lens("Front", 2, false, {format(1280, 720, 1, 30)})};
    // The back lens is in force first, so that the call below is a real change.
    start(settings().availableCameras[0], {1920, 1080}, 30);
    device->setLens(settings().availableCameras[1], true);
    // This hands the active lens back in. It is already in force, so no second update goes out and
    // the total stays 1.
    device->setLens(*settings().activeLens(), true);
    EXPECT_EQ(settings().activeLens()->name, "Front");
    EXPECT_EQ(settings().activeResolution(), (Resolution{1280, 720}));
    expectUpdates(1);
}

TEST_F(DeviceEdits, EditsWithTheControllerGoneChangeTheRecordAndSendNothing) {
    // Flash starts off and the rate at 30, so both edits below are real changes that would
    // normally notify.
    start(lens("Back", 1, true, {format(1920, 1080, 1, 60)}), {1920, 1080}, 30);
    // Drops the last owner of the controller while the device lives on.
    controller.reset();
    device->setFlash(true);
    device->setFrameRate(60, true);
    EXPECT_TRUE(settings().isFlashEnabled);
    EXPECT_EQ(settings().activeFPS, 60);
    // The device reports a vanished controller as null, which callers have to expect.
    EXPECT_EQ(device->delegate(), nullptr);
}

TEST(Device, NewDeviceHasNewRecordSettingsAndState) {
    const auto device = Device::create("udid-1", {});
    EXPECT_EQ(device->id(), "udid-1");
    ASSERT_TRUE(device->settings);
    EXPECT_EQ(device->settings->name, "iOS");
    EXPECT_EQ(device->state, (Device::State{false, false}));
    EXPECT_FALSE(device->activeApp);
}

TEST(Device, SendWritesTheRecordAsJSONToThatDevice) {
    const auto controller = std::make_shared<RecordingController>();
    const auto device = Device::create("udid-1", controller);
    // RecordingController does not define send, so this runs the protocol's own encoding and ends
    // in the recorded sendPayload.
    device->delegate()->send(Device::State{true, false}, MessageType::state, *device);
    // Guards the indexing below against an empty list.
    ASSERT_EQ(controller->payloads.size(), 1u);
    // Written as a number because the phone uses the same one; taken from MessageType, a changed
    // value would go unnoticed.
    EXPECT_EQ(controller->payloads[0].type, 103u);
    EXPECT_EQ(controller->payloads[0].deviceId, "udid-1");
    // Decoding the text keeps the test independent of key order and spacing.
    EXPECT_EQ(decodeState(controller->payloads[0].json), (Device::State{true, false}));
}

TEST(Device, DebugDescriptionNamesIdNameAndBothStateFlags) {
    const auto device = Device::create("udid-1", {});
    device->settings->name = "Anna's phone";
    // Only one flag is set, so a text that swapped the two would fail.
    device->state.isTransmittingVideo = true;
    EXPECT_EQ(device->debugDescription(),
              "Device(id: udid-1, name: Anna's phone, state: State(isActive: false, "
              "isTransmittingVideo: true))");
}

}  // namespace
}  // namespace lumivar
