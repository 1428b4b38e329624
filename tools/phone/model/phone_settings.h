// The simulated phone's settings: what a current phone reports about its lenses (a back wide
// lens with a torch, a back ultra-wide and a front lens, formats from 640x480 to 3840x2160), and
// how it takes settings sent from the computer: only what its own lenses and formats allow.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shared/records/settings.h"

namespace lumivar::phone {

// A new record, camera enabled and available, back wide lens at 1920x1080, 30 frames/s.
// chosen: the resolution the phone sends at (a replayed clip's own); every lens then lists it.
[[nodiscard]] std::shared_ptr<Settings> makeSimulatedSettings(
    const std::string& name, std::optional<Camera::Format::Resolution> chosen = std::nullopt);

// The settings the phone ends up with when the computer asks for requested. The phone's name, its
// lenses and what is available stay the phone's own; the lens is looked up by name among the
// phone's lenses (an unknown one keeps the current lens); a resolution the lens lacks gives its
// default format; the frame rate and zoom are brought into the format's ranges; the torch and
// the microphone stay off where the phone has none.
[[nodiscard]] std::shared_ptr<Settings> applyRequestedSettings(const Settings& current,
                                                               const Settings& requested);

}  // namespace lumivar::phone
