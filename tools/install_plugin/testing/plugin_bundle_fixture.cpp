/*
 * Writes small plug-in bundles to disk for the tests and reads files back for comparison.
 * writeBundle() lays out the folders, then fills in the property list, generated unless the
 * fixture supplies its own, and the executable's bytes.
 */
#include "tools/install_plugin/testing/plugin_bundle_fixture.h"

#include <fstream>
#include <iterator>

namespace lumivar::testing {
namespace {

// Creates the file but not its folder, which must already exist.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Values are inserted unescaped, so they must not contain XML markup.
std::string infoPlistFor(const BundleFixture& fixture) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleExecutable</key>\n\t<string>";
    text.append(fixture.executable).append("</string>\n");
    if (fixture.version) {
        text.append("\t<key>CFBundleVersion</key>\n\t<string>")
            .append(*fixture.version)
            .append("</string>\n");
    }
    text.append("</dict>\n</plist>\n");
    return text;
}

}  // namespace

std::filesystem::path writeBundle(const std::filesystem::path& bundle,
                                  const BundleFixture& fixture) {
    // Without this, files added to an earlier bundle at the same path would survive.
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(bundle / "Contents" / "Linux");
    writeFile(bundle / "Contents" / "Info.plist",
              fixture.infoPlist.value_or(infoPlistFor(fixture)));
    // The file name is fixed, whatever fixture.executable says; that lets a test name an
    // executable that is absent.
    writeFile(bundle / "Contents" / "Linux" / "LumivarPlugin", fixture.executableBytes);
    return bundle;
}

// A file that cannot be opened reads as an empty string.
std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace lumivar::testing
