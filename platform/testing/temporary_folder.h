// Tests: a new empty folder of their own under the system's temporary directory, made with a
// name no other process or test can have, and removed with everything in it when the object
// goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumivar::testing {

class TemporaryFolder {
  public:
    // Makes <temporary directory>/<prefix>-XXXXXX; throws std::system_error when it cannot.
    explicit TemporaryFolder(std::string_view prefix);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace lumivar::testing
