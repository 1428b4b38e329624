/*
 * Converts the camera, settings, state and application records to JSON text and back. On the way
 * out, an encode function has toJSON build an ordered tree, nested records included, and text()
 * prints it. On the way in, a decode function passes the text to decode, which checks its length,
 * parses it and hands the tree to a read function. The read functions take members through an
 * ObjectReader, whose failure sticks, and an inner failure travels outwards until the whole record
 * is refused. Writers and readers spell the keys separately, so a key has to change in both.
 */
#include "shared/records/record_json.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "shared/records/internal/bounded_json.h"

namespace lumivar {

namespace {

using json = nlohmann::json;
// Keys written in field order, for readers of the text; order carries no meaning.
using ordered = nlohmann::ordered_json;

// ---- Writing ----

ordered toJSON(const Camera::Format::Resolution& resolution) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array of
    // arrays.
    return {{"width", resolution.width}, {"height", resolution.height}};
}

// The spelling maximimFrameRate is part of the exchanged form: readFrameRateRange requires exactly
// this key, so correcting it on one side alone makes formats unreadable.
ordered toJSON(const Camera::Format::FrameRateRange& range) {
    return {{"minimumFrameRate", range.minimumFrameRate},
            {"maximimFrameRate", range.maximimFrameRate}};
}

ordered toJSON(const Camera::Format& format) {
    return {{"maxZoom", format.maxZoom},
            {"minZoom", format.minZoom},
            {"frameRateRange", toJSON(format.frameRateRange)},
            {"resolution", toJSON(format.resolution)}};
}

ordered toJSON(const Camera& camera) {
    // Starting from array() matters for a camera without formats: a default ordered value is null,
    // which readArray refuses, while this gives [].
    ordered formats = ordered::array();
    for (const auto& format : camera.availableFormats) {
        formats.push_back(toJSON(format));
    }
    // The doubled braces around the type's name make it an object with one key. With single braces
    // it would be the array of two strings ["name", ...], which readDeviceType refuses.
    return {{"name", camera.name},
            {"type", {{"name", camera.type.name}}},
            {"availableFormats", std::move(formats)},
            {"isFlashAvailable", camera.isFlashAvailable},
            {"position", camera.position}};
}

ordered toJSON(const Settings& settings) {
    ordered cameras = ordered::array();
    for (const auto& camera : settings.availableCameras) {
        cameras.push_back(toJSON(camera));
    }
    ordered out = ordered::object();
    out["name"] = settings.name;
    out["isCameraEnabled"] = settings.isCameraEnabled;
    out["isMicrophoneEnabled"] = settings.isMicrophoneEnabled;
    out["isFlashEnabled"] = settings.isFlashEnabled;
    // Without a lens the key is left out instead of written as null; readSettings takes both as no
    // lens.
    if (settings.activeLens()) {
        out["activeLens"] = toJSON(*settings.activeLens());
    }
    out["activeResolution"] = toJSON(settings.activeResolution());
    out["activeFPS"] = settings.activeFPS;
    out["isMirrored"] = settings.isMirrored;
    out["zoomLevel"] = settings.zoomLevel;
    out["isCameraAvailable"] = settings.isCameraAvailable;
    out["isMicrophoneAvailable"] = settings.isMicrophoneAvailable;
    out["availableCameras"] = std::move(cameras);
    return out;
}

ordered toJSON(const Device::State& state) {
    return {{"isActive", state.isActive}, {"isTransmittingVideo", state.isTransmittingVideo}};
}

ordered toJSON(const ActiveApp& app) {
    return {{"name", app.name}, {"iconPath", app.iconPath}};
}

// Names may come from outside (an application's desktop entry), so bytes that are not UTF-8
// must not make the writer throw.
std::string text(const ordered& value) {
    // The arguments ask for compact text on one line (-1), with characters beyond ASCII left as
    // UTF-8 instead of escaped (false). The replace handler writes U+FFFD for invalid bytes where
    // the default one throws.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Reading ----

// Reads the members of one object. The first missing or mistyped member sets a failure that
// stays set; the caller checks ok() once after its reads.
class ObjectReader {
  public:
    // A value that is not an object starts out failed, so callers need no check of their own. The
    // reader keeps a pointer into the parsed tree, which must outlive it.
    explicit ObjectReader(const json& value) : object_(value.is_object() ? &value : nullptr) {}

    [[nodiscard]] bool ok() const { return object_ != nullptr; }
    // Dropping the pointer is the failure mark. Nothing sets it again, so a later good member
    // cannot hide an earlier bad one.
    void fail() { object_ = nullptr; }

    // Present and not null, or nullptr (without failing).
    const json* optional(const char* key) const {
        if (!object_) {
            return nullptr;
        }
        const auto found = object_->find(key);
        if (found == object_->end() || found->is_null()) {
            return nullptr;
        }
        return &*found;
    }

    // A member that is present but null is returned, not refused here; the typed reads below then
    // refuse it because its type is wrong.
    const json* required(const char* key) {
        if (!object_) {
            return nullptr;
        }
        const auto found = object_->find(key);
        if (found == object_->end()) {
            fail();
            return nullptr;
        }
        return &*found;
    }

    // Takes whole numbers in the range of int64_t. The library holds integers as signed or
    // unsigned, so both kinds are handled: 9223372036854775807 is returned, while
    // 9223372036854775808 fails instead of wrapping to a negative number.
    int64_t integer(const char* key) {
        const json* value = required(key);
        if (!value) {
            return 0;
        }
        if (value->is_number_unsigned()) {
            const auto unsignedValue = value->get<uint64_t>();
            if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                fail();
                return 0;
            }
            return static_cast<int64_t>(unsignedValue);
        }
        // A number held as floating point stops here, 1920.0 as much as 1920.5, because the test
        // is on how the number is held, not on its value.
        if (!value->is_number_integer()) {
            fail();
            return 0;
        }
        return value->get<int64_t>();
    }

    double number(const char* key) {
        const json* value = required(key);
        // An absent member has already failed in required; failing again changes nothing.
        if (!value || !value->is_number()) {
            fail();
            return 0.0;
        }
        // Integers are converted too, so 24 reads as 24.0.
        return value->get<double>();
    }

    bool boolean(const char* key) {
        const json* value = required(key);
        // Numbers are not taken for flags: 0 and 1 fail.
        if (!value || !value->is_boolean()) {
            fail();
            return false;
        }
        return value->get<bool>();
    }

    std::string string(const char* key) {
        const json* value = required(key);
        if (!value || !value->is_string()) {
            fail();
            return {};
        }
        return value->get<std::string>();
    }

    // A required nested record, read with read(const json&) -> std::optional<T>.
    template <class T, class Read>
    T record(const char* key, Read read) {
        // The member is passed to read whatever its type, so read has to refuse a wrong one
        // itself. T must be default constructible, as a failure returns an empty one that the
        // caller drops after checking ok().
        const json* value = required(key);
        if (!value) {
            return T{};
        }
        auto result = read(*value);
        if (!result) {
            fail();
            return T{};
        }
        return std::move(*result);
    }

  private:
    // Not owned; null once a read has failed or when the value was no object.
    const json* object_;
};

// All or nothing: one element that does not read discards those read before it. An empty array
// gives an empty vector, which is distinct from nullopt, the answer for a value that is no array.
template <class T, class Read>
std::optional<std::vector<T>> readArray(const json& value, Read read) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto item = read(element);
        if (!item) {
            return std::nullopt;
        }
        out.push_back(std::move(*item));
    }
    return out;
}

// This is the pattern of the object readers: read the members without checking in between, then
// ask ok() once. After a failure the remaining reads return zeros or empty values, which do not
// get out because the result is then nullopt.
std::optional<Camera::Format::Resolution> readResolution(const json& value) {
    ObjectReader in(value);
    Camera::Format::Resolution out;
    out.width = in.integer("width");
    out.height = in.integer("height");
    return in.ok() ? std::optional(out) : std::nullopt;
}

std::optional<Camera::Format::FrameRateRange> readFrameRateRange(const json& value) {
    ObjectReader in(value);
    Camera::Format::FrameRateRange out;
    out.minimumFrameRate = in.number("minimumFrameRate");
    out.maximimFrameRate = in.number("maximimFrameRate");
    return in.ok() ? std::optional(out) : std::nullopt;
}

std::optional<Camera::Format> readFormat(const json& value) {
    ObjectReader in(value);
    Camera::Format out;
    out.maxZoom = in.number("maxZoom");
    out.minZoom = in.number("minZoom");
    out.frameRateRange =
        in.record<Camera::Format::FrameRateRange>("frameRateRange", readFrameRateRange);
    out.resolution = in.record<Camera::Format::Resolution>("resolution", readResolution);
    return in.ok() ? std::optional(out) : std::nullopt;
}

std::optional<Camera::DeviceType> readDeviceType(const json& value) {
    ObjectReader in(value);
    Camera::DeviceType out;
    out.name = in.string("name");
    return in.ok() ? std::optional(std::move(out)) : std::nullopt;
}

std::optional<Camera> readCamera(const json& value) {
    ObjectReader in(value);
    Camera out;
    out.name = in.string("name");
    out.type = in.record<Camera::DeviceType>("type", readDeviceType);
    // The lambda gives readArray the one-argument form that record calls, so a list is read like a
    // nested record and its failure fails the camera.
    out.availableFormats = in.record<std::vector<Camera::Format>>(
        "availableFormats",
        [](const json& formats) { return readArray<Camera::Format>(formats, readFormat); });
    out.isFlashAvailable = in.boolean("isFlashAvailable");
    // The number is not compared with the known positions; 7 or -1 is kept as it came.
    out.position = in.integer("position");
    return in.ok() ? std::optional(std::move(out)) : std::nullopt;
}

// Here no record is a null pointer instead of nullopt; both are what Result{} gives in decode.
std::shared_ptr<Settings> readSettings(const json& value) {
    ObjectReader in(value);
    auto out = std::make_shared<Settings>();
    out->name = in.string("name");
    out->isCameraEnabled = in.boolean("isCameraEnabled");
    out->isMicrophoneEnabled = in.boolean("isMicrophoneEnabled");
    out->isFlashEnabled = in.boolean("isFlashEnabled");
    // Missing and null leave the settings without a lens, but a lens that is present and malformed
    // refuses the settings as a whole. If an earlier member has failed, optional returns nullptr
    // and this block is skipped; the last line still refuses the record.
    if (const json* lens = in.optional("activeLens")) {
        auto camera = readCamera(*lens);
        if (!camera) {
            return nullptr;
        }
        out->setActiveLens(std::move(*camera));
    }
    // After a failure this sets an empty resolution, which does no harm because the object is then
    // released and not returned.
    out->setActiveResolution(
        in.record<Camera::Format::Resolution>("activeResolution", readResolution));
    out->activeFPS = in.number("activeFPS");
    out->isMirrored = in.boolean("isMirrored");
    out->zoomLevel = in.number("zoomLevel");
    out->isCameraAvailable = in.boolean("isCameraAvailable");
    out->isMicrophoneAvailable = in.boolean("isMicrophoneAvailable");
    out->availableCameras = in.record<std::vector<Camera>>(
        "availableCameras", [](const json& c) { return readArray<Camera>(c, readCamera); });
    return in.ok() ? out : nullptr;
}

std::optional<Device::State> readState(const json& value) {
    ObjectReader in(value);
    Device::State out;
    out.isActive = in.boolean("isActive");
    out.isTransmittingVideo = in.boolean("isTransmittingVideo");
    return in.ok() ? std::optional(out) : std::nullopt;
}

std::optional<ActiveApp> readActiveApp(const json& value) {
    ObjectReader in(value);
    ActiveApp out;
    out.name = in.string("name");
    out.iconPath = in.string("iconPath");
    return in.ok() ? std::optional(std::move(out)) : std::nullopt;
}

std::optional<std::vector<ActiveApp>> readClientApps(const json& value) {
    // The object's own name and iconPath must read even when a list is present, so
    // {"applications": [...]} alone is refused. This also settles that value is an object before
    // find looks into it.
    auto first = readActiveApp(value);
    if (!first) {
        return std::nullopt;
    }
    const auto listed = value.find("applications");
    // Only a missing key means a single application. A null under the key goes on to readArray and
    // is refused.
    if (listed == value.end()) {
        return std::vector<ActiveApp>{std::move(*first)};
    }
    auto all = readArray<ActiveApp>(*listed, readActiveApp);
    // Refusing an empty list keeps the rule that a result names at least one application.
    if (!all || all->empty()) {
        return std::nullopt;
    }
    return all;
}

std::optional<std::unordered_set<ActiveApp>> readActiveApps(const json& value) {
    auto list = readArray<ActiveApp>(value, readActiveApp);
    if (!list) {
        return std::nullopt;
    }
    // The move iterators take the strings out of list, which is not used afterwards. Equal entries
    // collapse into one here, so the set can be smaller than the array.
    return std::unordered_set<ActiveApp>(std::make_move_iterator(list->begin()),
                                         std::make_move_iterator(list->end()));
}

// Parses and reads; a failure of either, including running out of memory, is no record.
template <class Result, class Read>
Result decode(std::string_view text, Read read) {
    // Comes before the parser so that long text costs no memory for a tree; a text of exactly
    // maxJSONTextBytes is still read.
    if (text.size() > maxJSONTextBytes) {
        return Result{};
    }
    try {
        // The tree lives until this block ends. The readers copy strings and numbers out of it, so
        // the returned record does not point into it.
        const json value = internal::parseBoundedJSON(text, maxJSONNestingDepth);
        if (value.is_discarded()) {
            return Result{};
        }
        return read(value);
    } catch (...) {
        return Result{};
    }
}

// A view of the same bytes, not a copy: data has to stay alive until the decode that uses the view
// returns.
std::string_view asText(std::span<const uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

std::string encodeJSON(const Settings& settings) {
    return text(toJSON(settings));
}
std::string encodeJSON(const Device::State& state) {
    return text(toJSON(state));
}
std::string encodeJSON(const ActiveApp& app) {
    return text(toJSON(app));
}
std::string encodeJSON(const Camera& camera) {
    return text(toJSON(camera));
}
std::string encodeJSON(const Camera::Format& format) {
    return text(toJSON(format));
}

// One application gives the plain object and two or more add the list, in which the first appears
// again. For {A, B} the object has A's name and icon, and "applications" holds A and B.
std::string encodeClientApps(const std::vector<ActiveApp>& apps) {
    if (apps.empty()) {
        // An empty list still has to give an object, so one with the default values of ActiveApp
        // is written, and it reads back as one application.
        return text(toJSON(ActiveApp{}));
    }
    ordered out = toJSON(apps.front());
    if (apps.size() > 1) {
        ordered all = ordered::array();
        for (const auto& app : apps) {
            all.push_back(toJSON(app));
        }
        out["applications"] = std::move(all);
    }
    return text(out);
}

// Equal sets may give texts in different orders, so compare the decoded sets and not the texts.
std::string encodeJSON(const std::unordered_set<ActiveApp>& apps) {
    ordered out = ordered::array();
    for (const auto& app : apps) {
        out.push_back(toJSON(app));
    }
    return text(out);
}

// Result is spelled out because decode cannot deduce it from the arguments, and the refusals
// before and during parsing need it to build an empty answer.
std::shared_ptr<Settings> decodeSettings(std::string_view text) {
    return decode<std::shared_ptr<Settings>>(text, readSettings);
}
// The overloads for bytes only change the view and call the text overload, so both forms follow
// the same rules.
std::shared_ptr<Settings> decodeSettings(std::span<const uint8_t> data) {
    return decodeSettings(asText(data));
}

std::optional<Device::State> decodeState(std::string_view text) {
    return decode<std::optional<Device::State>>(text, readState);
}
std::optional<Device::State> decodeState(std::span<const uint8_t> data) {
    return decodeState(asText(data));
}

std::optional<ActiveApp> decodeActiveApp(std::string_view text) {
    return decode<std::optional<ActiveApp>>(text, readActiveApp);
}
std::optional<ActiveApp> decodeActiveApp(std::span<const uint8_t> data) {
    return decodeActiveApp(asText(data));
}

std::optional<std::vector<ActiveApp>> decodeClientApps(std::string_view text) {
    return decode<std::optional<std::vector<ActiveApp>>>(text, readClientApps);
}
std::optional<std::vector<ActiveApp>> decodeClientApps(std::span<const uint8_t> data) {
    return decodeClientApps(asText(data));
}

// An array on its own, unlike decodeClientApps, which needs an object; [] is a valid empty set
// here.
std::optional<std::unordered_set<ActiveApp>> decodeActiveApps(std::string_view text) {
    return decode<std::optional<std::unordered_set<ActiveApp>>>(text, readActiveApps);
}
std::optional<std::unordered_set<ActiveApp>> decodeActiveApps(std::span<const uint8_t> data) {
    return decodeActiveApps(asText(data));
}

std::optional<Camera> decodeCamera(std::string_view text) {
    return decode<std::optional<Camera>>(text, readCamera);
}

std::optional<Camera::Format> decodeCameraFormat(std::string_view text) {
    return decode<std::optional<Camera::Format>>(text, readFormat);
}

}  // namespace lumivar
