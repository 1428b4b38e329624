/*
 * Checks the JSON form of the records against texts written by hand. One full settings text serves
 * as the fixture: it is read field by field, written back, and edited in one place at a time to
 * show which changes still read and which refuse the whole record. The edits work on a parsed copy
 * that is dumped to text again, so they pass through the same length, parsing and depth checks as
 * a received message. Written texts are compared as parsed values, so key order and spacing do not
 * matter. The later tests cover states, application sets, the clientApp payload and names that are
 * not UTF-8.
 */
#include "shared/records/record_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace lumivar {
namespace {

using nlohmann::json;

// Settings as a phone with three lenses sends them: a back wide lens with a torch, a back
// ultra-wide and a front lens, each with formats in the phone's order (the wide lens lists 1080p
// twice, as phones do for binned and full-sensor modes). Written by hand after the phone's form.
constexpr const char* phoneSettings = R"({
  "name": "Anna's phone",
  "isCameraEnabled": true,
  "isMicrophoneEnabled": false,
  "isFlashEnabled": false,
  "activeLens": {
    "name": "Back Camera",
    "type": {"name": "AVCaptureDeviceTypeBuiltInWideAngleCamera"},
    "availableFormats": [
      {"maxZoom": 16.0, "minZoom": 1.0,
       "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 60.0},
       "resolution": {"width": 1920, "height": 1080}}
    ],
    "isFlashAvailable": true,
    "position": 1
  },
  "activeResolution": {"width": 1920, "height": 1080},
  "activeFPS": 30.0,
  "isMirrored": false,
  "zoomLevel": 1.5,
  "isCameraAvailable": true,
  "isMicrophoneAvailable": true,
  "availableCameras": [
    {"name": "Back Camera",
     "type": {"name": "AVCaptureDeviceTypeBuiltInWideAngleCamera"},
     "availableFormats": [
       {"maxZoom": 16.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 30.0},
        "resolution": {"width": 640, "height": 480}},
       {"maxZoom": 16.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 120.0},
        "resolution": {"width": 1280, "height": 720}},
       {"maxZoom": 16.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 60.0},
        "resolution": {"width": 1920, "height": 1080}},
       {"maxZoom": 8.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 30.0},
        "resolution": {"width": 1920, "height": 1080}},
       {"maxZoom": 8.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 30.0},
        "resolution": {"width": 3840, "height": 2160}}
     ],
     "isFlashAvailable": true,
     "position": 1},
    {"name": "Back Ultra Wide Camera",
     "type": {"name": "AVCaptureDeviceTypeBuiltInUltraWideCamera"},
     "availableFormats": [
       {"maxZoom": 4, "minZoom": 1,
        "frameRateRange": {"minimumFrameRate": 1, "maximimFrameRate": 60},
        "resolution": {"width": 1280, "height": 720}},
       {"maxZoom": 4.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 1.0, "maximimFrameRate": 30.0},
        "resolution": {"width": 1920, "height": 1080}}
     ],
     "isFlashAvailable": false,
     "position": 1},
    {"name": "Front Camera",
     "type": {"name": "AVCaptureDeviceTypeBuiltInWideAngleCamera"},
     "availableFormats": [
       {"maxZoom": 10.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 2.0, "maximimFrameRate": 30.0},
        "resolution": {"width": 1920, "height": 1440}},
       {"maxZoom": 10.0, "minZoom": 1.0,
        "frameRateRange": {"minimumFrameRate": 2.0, "maximimFrameRate": 60.0},
        "resolution": {"width": 1280, "height": 720}}
     ],
     "isFlashAvailable": false,
     "position": 2}
  ]
})";

// The values are spelled out here instead of compared with a written text, so a mistake made alike
// by writer and reader would still show.
TEST(RecordJSON, PhoneSettingsReadWithEveryFieldAndNestedValue) {
    const auto settings = decodeSettings(std::string_view(phoneSettings));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->name, "Anna's phone");
    EXPECT_TRUE(settings->isCameraEnabled);
    EXPECT_FALSE(settings->isMicrophoneEnabled);
    EXPECT_DOUBLE_EQ(settings->zoomLevel, 1.5);
    EXPECT_TRUE(settings->isMicrophoneAvailable);
    // The ASSERT lines stop the test before a missing lens is dereferenced or a short list is
    // indexed.
    ASSERT_TRUE(settings->activeLens());
    EXPECT_EQ(settings->activeLens()->name, "Back Camera");
    EXPECT_EQ(settings->activeResolution(), (Camera::Format::Resolution{1920, 1080}));

    ASSERT_EQ(settings->availableCameras.size(), 3u);
    const Camera& wide = settings->availableCameras[0];
    ASSERT_EQ(wide.availableFormats.size(), 5u);
    // Formats 2 and 3 of this lens are both 1920x1080 and differ in zoom and frame rate. The count
    // of five and the indexes used here show that neither is dropped and that the order is kept.
    EXPECT_EQ(wide.availableFormats[1].frameRateRange.maximimFrameRate, 120.0);
    EXPECT_EQ(wide.availableFormats[3].maxZoom, 8.0);
    EXPECT_EQ(wide.availableFormats[4].resolution, (Camera::Format::Resolution{3840, 2160}));
    EXPECT_EQ(settings->availableCameras[1].type.name, "AVCaptureDeviceTypeBuiltInUltraWideCamera");
    // Integral numbers are read for doubles.
    EXPECT_EQ(settings->availableCameras[1].availableFormats[0].maxZoom, 4.0);
    EXPECT_FALSE(settings->availableCameras[2].isFlashAvailable);
    EXPECT_EQ(settings->availableCameras[2].position, Camera::positionFront);
    EXPECT_EQ(settings->availableCameras[2].availableFormats[0].frameRateRange.minimumFrameRate,
              2.0);
}

// This holds because the fixture has no unknown keys: the reader ignores those, so they would be
// missing from the written text.
TEST(RecordJSON, PhoneSettingsWrittenBackAsTheSameJSONValue) {
    const auto settings = decodeSettings(std::string_view(phoneSettings));
    ASSERT_TRUE(settings);
    const std::string written = encodeJSON(*settings);

    // Same keys, same values (30 and 30.0 compare equal as numbers): nothing lost or renamed.
    EXPECT_EQ(json::parse(written), json::parse(phoneSettings));

    // Reads the writer's own output as well, since the comparison above treats 1920 and 1920.0 as
    // equal while the reader refuses the second.
    const auto again = decodeSettings(std::string_view(written));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *settings);
    EXPECT_EQ(again->name, settings->name);
}

TEST(RecordJSON, NewSettingsWrittenWithNewRecordValuesAndNoActiveLens) {
    const json written = json::parse(encodeJSON(Settings{}));
    // Each pair starts with a string, so the outer braces make an object. The empty list needs
    // json::array(), as empty braces would give null.
    const json expected = {
        {"name", "iOS"},
        {"isCameraEnabled", false},
        {"isMicrophoneEnabled", false},
        {"isFlashEnabled", false},
        {"activeResolution", {{"width", 1920}, {"height", 1080}}},
        {"activeFPS", 30.0},
        {"isMirrored", false},
        {"zoomLevel", 1.0},
        {"isCameraAvailable", false},
        {"isMicrophoneAvailable", false},
        {"availableCameras", json::array()},
    };
    EXPECT_EQ(written, expected);
    // The equality above already fails on an extra key; these two lines say which key it was.
    EXPECT_FALSE(written.contains("activeLens"));
    EXPECT_FALSE(written.contains("activeFormat"));
    // Equality does not tell 1920 from 1920.0, so the kind of number is checked by itself: a width
    // written as 1920.0 would be refused on reading.
    EXPECT_TRUE(written["activeResolution"]["width"].is_number_integer());
}

TEST(RecordJSON, SmallRecordsRoundTrip) {
    // The two flags differ, so a writer or reader that swapped them would be caught.
    const Device::State state{true, false};
    EXPECT_EQ(json::parse(encodeJSON(state)),
              json::parse(R"({"isActive": true, "isTransmittingVideo": false})"));
    EXPECT_EQ(decodeState(encodeJSON(state)), state);

    const ActiveApp app{"Video Call", ""};
    EXPECT_EQ(json::parse(encodeJSON(app)),
              json::parse(R"({"name": "Video Call", "iconPath": ""})"));
    EXPECT_EQ(decodeActiveApp(encodeJSON(app)), app);

    // Sets are compared without regard to order, so the unspecified order of the written array
    // does not matter.
    const std::unordered_set<ActiveApp> apps{{"Video Call", ""}, {"Recorder", "/icons/r.png"}};
    EXPECT_EQ(decodeActiveApps(encodeJSON(apps)), apps);
}

// Edits applied to the phone fixture before it is read.
struct Edit {
    const char* name;
    // Changes the parsed fixture in place.
    std::function<void(json&)> apply;
};

// Parses anew on each call, so an edit in one case does not carry over into the next.
json phoneJSON() {
    return json::parse(phoneSettings);
}

// Builds an edit that removes one key. For "/activeLens/position" the parent pointer is
// "/activeLens" and back() is "position"; for "/name" the parent is the whole document. The parent
// must be an object, because erasing by key from an array throws. The lambda keeps the bare
// pointer, so pass a string literal.
std::function<void(json&)> erase(const char* pointer) {
    return [pointer](json& value) {
        const json::json_pointer at(pointer);
        value[at.parent_pointer()].erase(at.back());
    };
}

// Builds an edit that sets the value at a JSON pointer. A key that does not exist would be added
// instead of reported, so a misspelled pointer leaves the member it was meant for unchanged.
std::function<void(json&)> replace(const char* pointer, json replacement) {
    return
        [pointer, replacement](json& value) { value[json::json_pointer(pointer)] = replacement; };
}

// Nests arrays under an ignored key so that the record itself reaches the given depth.
std::function<void(json&)> nestUnknownKey(size_t recordDepth) {
    return [recordDepth](json& value) {
        // This innermost array and the record are two levels, which is why the loop starts at 2.
        // For recordDepth 3 it runs once and gives [[]], so the levels are the record and two
        // arrays. For 64 it wraps 62 times, making 63 arrays in the record.
        json nested = json::array();
        for (size_t depth = 2; depth < recordDepth; ++depth) {
            // Naming json::array makes this a wrap; bare braces around one json value can be taken
            // as a copy of it, which would add no level.
            nested = json::array({nested});
        }
        // The reader ignores unknown keys, so depth is the one thing about this value that can
        // refuse the record.
        value["extra"] = nested;
    };
}

TEST(RecordJSON, SettingsEditsThatStillRead) {
    // These cases mark the outer edge of what is accepted: positions are not limited to known
    // values, a width may be as large as INT64_MAX, lists may be empty, and nesting may reach the
    // bound itself.
    const Edit edits[] = {
        {"unknown keys at every depth",
         [](json& value) {
             // One extra key each in the record, a camera, a format and a lens type, since each
             // object is read by a reader of its own.
             value["phoneModel"] = "x";
             value["availableCameras"][0]["lensAperture"] = 1.8;
             value["availableCameras"][0]["availableFormats"][0]["hdr"] = true;
             value["activeLens"]["type"]["extra"] = json::object();
         }},
        {"activeLens null", replace("/activeLens", nullptr)},
        {"activeLens missing", erase("/activeLens")},
        {"integral number for a double", replace("/activeFPS", 24)},
        {"position outside the known values", replace("/availableCameras/0/position", 7)},
        {"negative position", replace("/availableCameras/0/position", -1)},
        {"largest 64-bit width", replace("/activeResolution/width", INT64_MAX)},
        {"no cameras", replace("/availableCameras", json::array())},
        {"lens without formats", replace("/availableCameras/1/availableFormats", json::array())},
        {"nesting exactly at the bound", nestUnknownKey(maxJSONNestingDepth)},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        json value = phoneJSON();
        edit.apply(value);
        // Only whether the text reads is checked here; the values are covered by the tests around
        // it.
        EXPECT_TRUE(decodeSettings(value.dump()));
    }
}

TEST(RecordJSON, ActiveLensNullOrMissingReadsAsNone) {
    // Both edits are held as std::function, which lets the list mix a replacement and a removal.
    for (const auto& edit : {replace("/activeLens", nullptr), erase("/activeLens")}) {
        json value = phoneJSON();
        edit(value);
        const auto settings = decodeSettings(value.dump());
        ASSERT_TRUE(settings);
        EXPECT_FALSE(settings->activeLens());
        // Without a lens there is no active format either.
        EXPECT_FALSE(settings->activeFormat());
    }
}

TEST(RecordJSON, SettingsEditsThatFailTheWholeRecord) {
    // Each edit breaks one member, some of them deep inside a list, and the whole record has to be
    // refused. UINT64_MAX fits the unsigned kind but is above INT64_MAX, so it fails instead of
    // becoming negative. 1920.0 keeps its fraction when dumped, so it comes back as floating point
    // and is refused. The last case nests to 65 levels, one more than the case that still reads.
    const Edit edits[] = {
        {"missing top-level key", erase("/zoomLevel")},
        {"missing name", erase("/name")},
        {"missing availableCameras", erase("/availableCameras")},
        {"missing key in activeResolution", erase("/activeResolution/height")},
        {"missing key in the active lens", erase("/activeLens/position")},
        {"missing key in a lens type", erase("/availableCameras/2/type/name")},
        {"missing key in a format", erase("/availableCameras/1/availableFormats/1/minZoom")},
        {"missing resolution in a format",
         erase("/availableCameras/0/availableFormats/4/resolution")},
        {"missing key in a frame-rate range",
         erase("/availableCameras/0/availableFormats/2/frameRateRange/minimumFrameRate")},
        {"usual spelling maximumFrameRate",
         [](json& value) {
             // Copies the value to the usual spelling before removing the other key, so the number
             // is still there and the name alone is wrong. The new key is ignored as unknown, and
             // the missing one fails the record.
             auto& range = value["availableCameras"][0]["availableFormats"][0]["frameRateRange"];
             range["maximumFrameRate"] = range["maximimFrameRate"];
             range.erase("maximimFrameRate");
         }},
        {"fractional integer", replace("/activeResolution/width", 1920.5)},
        {"integer written with a fraction", replace("/activeResolution/width", 1920.0)},
        {"fractional position", replace("/availableCameras/0/position", 1.5)},
        {"width beyond 64 bits", replace("/activeResolution/width", UINT64_MAX)},
        {"integer as a string", replace("/activeResolution/height", "1080")},
        {"double as a string", replace("/activeFPS", "30")},
        {"double as null", replace("/zoomLevel", nullptr)},
        {"bool as a number", replace("/isMirrored", 0)},
        {"bool as a string", replace("/isCameraEnabled", "true")},
        {"text as a number", replace("/name", 5)},
        {"lens type as text", replace("/availableCameras/0/type", "wide")},
        {"activeLens of the wrong form", replace("/activeLens", "Back Camera")},
        {"availableCameras as an object", replace("/availableCameras", json::object())},
        {"a camera that is not an object", replace("/availableCameras/1", 3)},
        {"formats as an object", replace("/availableCameras/0/availableFormats", json::object())},
        {"nesting one level beyond the bound", nestUnknownKey(maxJSONNestingDepth + 1)},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        json value = phoneJSON();
        edit.apply(value);
        EXPECT_FALSE(decodeSettings(value.dump()));
    }
}

TEST(RecordJSON, TextsThatAreNoSettingsRecord) {
    const std::string valid = phoneJSON().dump();
    std::string badByteInName = valid;
    // The byte FF does not occur in UTF-8 in any position. It replaces one letter inside the
    // quotes, so the JSON around it stays well formed.
    badByteInName.replace(badByteInName.find("Anna"), 1, "\xFF");
    std::string overlongSlash = valid;
    // C0 AF spells a slash in two bytes where UTF-8 demands the one-byte form, so a strict decoder
    // has to refuse it.
    overlongSlash.replace(overlongSlash.find("Anna"), 1, "\xC0\xAF");
    std::string loneSurrogate = valid;
    // The doubled backslash puts the six characters of the escape into the text. D800 is the first
    // half of a surrogate pair, and no second half follows.
    loneSurrogate.replace(loneSurrogate.find("Anna"), 1, "\\ud800");
    // At 100000 bytes this is well below maxJSONTextBytes (1048576), so it gets past the length
    // check and tests the handling of deep nesting.
    const std::string deep(100000, '[');

    // Several cases hold a complete valid record with something around or after it, showing that
    // the text must be one record and nothing else.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "settings please"},
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"trailing text", valid + " {}"},
        {"an array", "[" + valid + "]"},
        {"a string", "\"iOS\""},
        {"null", "null"},
        {"a number", "101"},
        {"invalid byte in a string", badByteInName},
        {"overlong UTF-8 form", overlongSlash},
        {"lone surrogate escape", loneSurrogate},
        {"invalid byte outside strings", valid + "\x80"},
        {"a hundred thousand open arrays", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeSettings(c.text));
    }
}

TEST(RecordJSON, SmallRecordsReadStrictly) {
    // Each text goes through both decoders, and the two flags say which should accept it. A state
    // is thereby shown not to read as an application, nor the other way round.
    const struct {
        const char* name;
        const char* text;
        bool state;
        bool app;
    } cases[] = {
        {"state", R"({"isActive": true, "isTransmittingVideo": false})", true, false},
        {"state with an unknown key", R"({"isActive": true, "isTransmittingVideo": true, "x": 1})",
         true, false},
        {"state missing a key", R"({"isActive": true})", false, false},
        {"state flag as a number", R"({"isActive": 1, "isTransmittingVideo": false})", false,
         false},
        {"state flag null", R"({"isActive": null, "isTransmittingVideo": false})", false, false},
        {"app", R"({"name": "Video Call", "iconPath": ""})", false, true},
        {"app missing iconPath", R"({"name": "Video Call"})", false, false},
        {"app name as null", R"({"name": null, "iconPath": ""})", false, false},
        {"an array of apps", R"([{"name": "Video Call", "iconPath": ""}])", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is with has_value(), so a refused text counts as a correct result where
        // false is expected.
        EXPECT_EQ(decodeState(std::string_view(c.text)).has_value(), c.state);
        EXPECT_EQ(decodeActiveApp(std::string_view(c.text)).has_value(), c.app);
    }
}

TEST(RecordJSON, ActiveAppsReadAsASet) {
    const struct {
        const char* name;
        const char* text;
        // Holds the expected size of the set, or nullopt where the text must be refused; 0 is an
        // accepted empty set.
        std::optional<size_t> count;
    } cases[] = {
        {"empty array", "[]", 0},
        {"two apps", R"([{"name": "A", "iconPath": ""}, {"name": "B", "iconPath": ""}])", 2},
        {"the same app twice", R"([{"name": "A", "iconPath": ""}, {"name": "A", "iconPath": ""}])",
         1},
        {"same name, other icon",
         R"([{"name": "A", "iconPath": ""}, {"name": "A", "iconPath": "/a.png"}])", 2},
        {"one bad entry", R"([{"name": "A", "iconPath": ""}, {"name": "B"}])", std::nullopt},
        {"an entry that is no object", R"([{"name": "A", "iconPath": ""}, "B"])", std::nullopt},
        {"an object, not an array", R"({"name": "A", "iconPath": ""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto apps = decodeActiveApps(std::string_view(c.text));
        // Once both agree on having a value, reading *c.count below is valid whenever apps is set.
        ASSERT_EQ(apps.has_value(), c.count.has_value());
        if (apps) {
            EXPECT_EQ(apps->size(), *c.count);
        }
    }
}

// A process serving one application sends exactly the one object; serving several, it still
// sends an object a one-object peer reads (the first), with all of them listed beside it.
TEST(RecordJSON, ClientAppsAreOneObjectThatAOneObjectPeerStillReads) {
    const ActiveApp chromium{"chromium", ""};
    const ActiveApp gstreamer{"gst-launch-1.0", ""};

    const std::string one = encodeClientApps({chromium});
    EXPECT_EQ(json::parse(one), json::parse(R"({"name": "chromium", "iconPath": ""})"));
    // For a single application the reader finds no list and makes one from the object itself.
    EXPECT_EQ(decodeClientApps(one), std::vector<ActiveApp>{chromium});

    const std::string two = encodeClientApps({chromium, gstreamer});
    EXPECT_EQ(json::parse(two), json::parse(R"({"name": "chromium", "iconPath": "",
        "applications": [{"name": "chromium", "iconPath": ""},
                         {"name": "gst-launch-1.0", "iconPath": ""}]})"));
    // Reads the two-application payload as a peer that knows one object would: "applications" is
    // an unknown key to it and is skipped.
    EXPECT_EQ(decodeActiveApp(two), chromium);
    // Vectors are compared in order, so this also checks that the applications come back in the
    // order given.
    EXPECT_EQ(decodeClientApps(two), (std::vector<ActiveApp>{chromium, gstreamer}));

    // A list that is present must be good: the reader does not fall back to the outer object when
    // the list is empty, malformed or no array. The fourth case has a good list but lacks the
    // outer name and icon, which are read first.
    const struct {
        const char* name;
        const char* text;
    } refused[] = {
        {"an empty list", R"({"name": "A", "iconPath": "", "applications": []})"},
        {"a bad entry", R"({"name": "A", "iconPath": "", "applications": [{"name": "B"}]})"},
        {"a list that is no array", R"({"name": "A", "iconPath": "", "applications": "B"})"},
        {"no object of its own", R"({"applications": [{"name": "A", "iconPath": ""}]})"},
        {"a bare array", R"([{"name": "A", "iconPath": ""}])"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeClientApps(std::string_view(c.text)));
    }
}

TEST(RecordJSON, TextThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    // Application names come from desktop entries, which may hold any bytes.
    const ActiveApp app{"Caf\xE9 Call", ""};
    std::string written;
    // The variable is declared before the macro because the macro puts its statement in a block of
    // its own, and the text is needed afterwards.
    ASSERT_NO_THROW(written = encodeJSON(app));
    const auto read = decodeActiveApp(written);
    ASSERT_TRUE(read);
    // E9 would start a three-byte character, but a space follows it. That one byte becomes U+FFFD,
    // which is EF BF BD in UTF-8, and the space and the rest of the name are kept.
    EXPECT_EQ(read->name, "Caf\xEF\xBF\xBD Call");
}

}  // namespace
}  // namespace lumivar
