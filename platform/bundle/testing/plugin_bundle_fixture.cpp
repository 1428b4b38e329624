/*
 * Writes the small plug-in bundles the tests install and reads files back. writeBundle clears the
 * place, lays out Contents and Contents/Linux, writes the property list made by infoPlistFor or
 * the one given in its stead, and then sets the executable's permissions.
 */
#include "platform/bundle/testing/plugin_bundle_fixture.h"

#include <fstream>
#include <iterator>

namespace lumivar::testing {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The values go in as they are, without XML escaping, so they must not contain "<" or "&".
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
    // The registration every plug-in bundle needs: a factory for the DAL plug-in type.
    text.append(
        "\t<key>CFPlugInFactories</key>\n\t<dict><key>526D88E2-2432-4E94-AD6A-E434694718F1</key>"
        "<string>lumivarPluginMain</string></dict>\n"
        "\t<key>CFPlugInTypes</key>\n\t<dict><key>30010C1C-93BF-11D8-8B5B-000A95AF9C6A</key>"
        "<array><string>526D88E2-2432-4E94-AD6A-E434694718F1</string></array></dict>\n");
    text.append("</dict>\n</plist>\n");
    return text;
}

}  // namespace

std::filesystem::path writeBundle(const std::filesystem::path& bundle,
                                  const BundleFixture& fixture) {
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(bundle / "Contents" / "Linux");
    writeFile(bundle / "Contents" / "Info.plist",
              fixture.infoPlist.value_or(infoPlistFor(fixture)));
    // The file keeps this name whatever fixture.executable says. A fixture with the executable
    // "Missing" therefore gets a property list that points to no file.
    const std::filesystem::path executable = bundle / "Contents" / "Linux" / "LumivarPlugin";
    writeFile(executable, fixture.executableBytes);
    // Added to what the umask left: under 022 the file starts as 0644 and becomes 0755.
    std::filesystem::permissions(executable,
                                 std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // Comes on top of the execute permissions, so 0755 becomes 0777.
    if (fixture.othersMayWrite) {
        std::filesystem::permissions(
            executable, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
            std::filesystem::perm_options::add);
    }
    return bundle;
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace lumivar::testing
