// Test-only: the fake camera plug-in of the fixture executable, loaded through a bundle made in
// a temporary folder, with its producer hook.
#pragma once

#include <filesystem>

#include "platform/frameworks/sample_buffer.h"
#include "tools/camera/bundle_loader.h"

namespace lumivar::testing {

struct FakeCamera {
    LoadedPlugin plugin;
    OSStatus (*enqueue)(CMSampleBufferRef sample) = nullptr;
    Boolean (*running)() = nullptr;
};

// Makes folder/Fake.plugin around fixturePlugin, a bundle whose factory is the fake camera's;
// gives the bundle's path.
std::filesystem::path makeFakeCameraBundle(const std::filesystem::path& folder,
                                           const std::filesystem::path& fixturePlugin);

// Makes the bundle as above and loads it; fails the test when it cannot.
FakeCamera loadFakeCamera(const std::filesystem::path& folder,
                          const std::filesystem::path& fixturePlugin);

}  // namespace lumivar::testing
