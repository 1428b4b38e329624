// The JSON text form of the records, as exchanged with the phone. Writing gives every field's
// key (the active lens only when there is one; the derived active format never). Reading is
// strict and never throws: any missing or mistyped key, at any depth, means no record.
//
// Reading rules: the text must be valid UTF-8, at most maxJSONTextBytes long, and nest at most
// maxJSONNestingDepth levels of objects and arrays (counting the record itself); keys not listed
// are ignored; "activeLens" may be missing or null. Integer fields (width, height, position)
// take JSON integers only, so 1920.5 and also 1920.0 are refused (a number written with a
// fraction or exponent is not an integer); double fields take any JSON number; bools take only
// true and false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shared/records/active_app.h"
#include "shared/records/camera.h"
#include "shared/records/device.h"
#include "shared/records/settings.h"

namespace lumivar {

// Deeper text is refused before anything is built from it: the text comes from a peer.
inline constexpr size_t maxJSONNestingDepth = 64;
// Longer text is refused unread. A phone's settings take a few kilobytes, but the framing lets a
// payload reach 64 MiB, and parsed JSON takes up to about 32 times its text in memory: one such
// message would cost the client application gigabytes. At this bound it costs tens of megabytes
// for the moment it is read.
inline constexpr size_t maxJSONTextBytes = 1u << 20;

// Text that is not valid UTF-8 is written with U+FFFD in its place.
[[nodiscard]] std::string encodeJSON(const Settings& settings);
[[nodiscard]] std::string encodeJSON(const Device::State& state);
[[nodiscard]] std::string encodeJSON(const ActiveApp& app);
[[nodiscard]] std::string encodeJSON(const Camera& camera);
[[nodiscard]] std::string encodeJSON(const Camera::Format& format);
// The activeApps payload: a JSON array, in the set's (unspecified) order.
[[nodiscard]] std::string encodeJSON(const std::unordered_set<ActiveApp>& apps);
// The clientApp payload of a process that serves apps (at least one, in the order given): one
// application is its ActiveApp object, exactly; several are the first one's object with all of
// them, the first included, under "applications", so that a peer reading one object still names
// a true one.
[[nodiscard]] std::string encodeClientApps(const std::vector<ActiveApp>& apps);

// A new Settings object (activeFormat not yet computed), or null when the text does not read.
[[nodiscard]] std::shared_ptr<Settings> decodeSettings(std::span<const uint8_t> data);
[[nodiscard]] std::shared_ptr<Settings> decodeSettings(std::string_view text);
[[nodiscard]] std::optional<Device::State> decodeState(std::span<const uint8_t> data);
[[nodiscard]] std::optional<Device::State> decodeState(std::string_view text);
[[nodiscard]] std::optional<ActiveApp> decodeActiveApp(std::span<const uint8_t> data);
[[nodiscard]] std::optional<ActiveApp> decodeActiveApp(std::string_view text);
// A JSON array of ActiveApp objects; repeated entries count once. One bad entry fails it all.
[[nodiscard]] std::optional<std::unordered_set<ActiveApp>> decodeActiveApps(
    std::span<const uint8_t> data);
[[nodiscard]] std::optional<std::unordered_set<ActiveApp>> decodeActiveApps(std::string_view text);
// The applications a clientApp payload names: those under "applications" when the key is there,
// else the one object's. An "applications" that does not read, or is empty, fails it all.
[[nodiscard]] std::optional<std::vector<ActiveApp>> decodeClientApps(std::span<const uint8_t> data);
[[nodiscard]] std::optional<std::vector<ActiveApp>> decodeClientApps(std::string_view text);
[[nodiscard]] std::optional<Camera> decodeCamera(std::string_view text);
[[nodiscard]] std::optional<Camera::Format> decodeCameraFormat(std::string_view text);

}  // namespace lumivar
