// Tests: a meeting page in a real browser, the way a video call gets the camera: headless
// Chromium with its PipeWire camera support (through the camera portal, which the caller's
// session runs) opens a local page that calls getUserMedia and reads the track's frames; what the
// page measured comes back on the browser's console log.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system/expected.h"

namespace lumivar::testing {

// The size the page asks getUserMedia for.
struct MeetingRequest {
    int width = 640;
    int height = 480;
};

// Writes the page into folder, opens it in headless Chromium in environment's session (its
// profile in folder too) and gives what the page measured over the three seconds after the first
// picture that is not black:
//   label              the track's label (the camera's name)
//   firstPictureAfter  milliseconds from the answered getUserMedia call to that picture
//   blackBefore        black pictures before it; notFound: getUserMedia calls that found no camera
//   pictures, seconds  pictures in those seconds, and the time from the first to the last
//   distinct           how many of them differed from each other (sampled luma)
//   width, height      the last picture's size
// or {"error": "..."} when the page failed. The reason, with what the browser said, when the
// page said nothing within patience. The browser is stopped before this returns.
[[nodiscard]] Expected<nlohmann::json> measureCameraInChromium(
    const std::vector<std::string>& environment, const std::filesystem::path& folder,
    MeetingRequest request, std::chrono::milliseconds patience);

// Pictures a second over what the page measured (one fewer than it counted, over the time from
// the first to the last); 0 when it measured no time.
[[nodiscard]] double measuredRate(const nlohmann::json& result);

}  // namespace lumivar::testing
