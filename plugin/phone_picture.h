// What the active phone's settings say about its pictures: the size it was asked to send, which
// the stream offers as its current format, and the largest size its lenses advertise, beyond
// which a picture from it is refused rather than handed to a client that would allocate for it.
#pragma once

#include <optional>

#include "shared/records/settings.h"
#include "shared/video/picture_size.h"

namespace lumivar {

// The active resolution, when it is a picture size the system takes.
[[nodiscard]] std::optional<PictureSize> chosenPictureSize(const Settings& settings);

// True for a size within kLargestPictureSide and, when the lenses advertise any formats, within
// the largest of them in either orientation (a phone held upright sends its sides swapped).
[[nodiscard]] bool isAdvertisedPictureSize(const Settings& settings, PictureSize size);

}  // namespace lumivar
