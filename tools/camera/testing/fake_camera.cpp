#include "tools/camera/testing/fake_camera.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/system/loadable_library.h"

namespace lumivar::testing {

std::filesystem::path makeFakeCameraBundle(const std::filesystem::path& folder,
                                           const std::filesystem::path& fixturePlugin) {
    const std::filesystem::path bundle = folder / "Fake.plugin";
    std::filesystem::create_directories(bundle / "Contents" / "Linux");
    std::filesystem::copy_file(fixturePlugin, bundle / "Contents" / "Linux" / "Fake",
                               std::filesystem::copy_options::overwrite_existing);
    // The factory's key must be the same in both dictionaries, as the types entry refers to the
    // factory by it. The stream is a temporary that closes at the end of this statement, so the
    // file is complete before the path is returned.
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>Fake</string>"
           "<key>CFPlugInFactories</key><dict>"
           "<key>11111111-2222-3333-4444-555555555555</key><string>fakeCameraMain</string>"
           "</dict><key>CFPlugInTypes</key><dict>"
           "<key>30010C1C-93BF-11D8-8B5B-000A95AF9C6A</key>"
           "<array><string>11111111-2222-3333-4444-555555555555</string></array>"
           "</dict></dict></plist>";
    return bundle;
}

FakeCamera loadFakeCamera(const std::filesystem::path& folder,
                          const std::filesystem::path& fixturePlugin) {
    const std::filesystem::path bundle = makeFakeCameraBundle(folder, fixturePlugin);
    FakeCamera fake;
    auto loaded = loadBundle(bundle);
    if (auto* error = std::get_if<BundleError>(&loaded)) {
        ADD_FAILURE() << error->message;
        return fake;
    }
    fake.plugin = std::get<LoadedPlugin>(loaded);
    // The bundle's executable is already loaded; this only finds it again, and closing it
    // drops only the reference this call added.
    const auto found = LoadableLibrary::openLoaded(bundle / "Contents" / "Linux" / "Fake");
    if (!found) {
        ADD_FAILURE() << "the fake camera is not loaded: " << found.error();
        return fake;
    }
    const LoadableLibrary* library = &*found;
    fake.enqueue = library->function<OSStatus(CMSampleBufferRef)>("fakeCameraEnqueue");
    fake.running = library->function<Boolean()>("fakeCameraRunning");
    return fake;
}

}  // namespace lumivar::testing
