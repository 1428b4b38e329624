// Tests: small plug-in bundles on disk (Contents/Info.plist registering a DAL factory, and an
// executable Contents/Linux/<executable>),
// and a look at what an installation left.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivar::testing {

struct BundleFixture {
    // CFBundleVersion; none leaves the key out.
    std::optional<std::string> version = "1";
    std::string executable = "LumivarPlugin";
    // The executable's bytes, so that tests can tell two copies apart.
    std::string executableBytes = "plug-in code";
    // Written as Contents/Info.plist in place of the one made from the fields above.
    std::optional<std::string> infoPlist = std::nullopt;
    // The executable writable by group and others, as a lax umask leaves it.
    bool othersMayWrite = false;
};

// Writes bundle (replacing what was there) and gives its path.
std::filesystem::path writeBundle(const std::filesystem::path& bundle,
                                  const BundleFixture& fixture = {});

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string fileBytes(const std::filesystem::path& file);

}  // namespace lumivar::testing
