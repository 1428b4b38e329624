/*
 * Makes a uniquely named directory with mkdtemp and deletes the whole tree on destruction.
 */
#include "platform/testing/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumivar::testing {

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::string name = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so name must be writable and afterwards holds the
    // final path.
    if (mkdtemp(name.data()) == nullptr) {
        throw std::system_error(errno, std::system_category(), "cannot make " + name);
    }
    path_ = name;
}

TemporaryFolder::~TemporaryFolder() {
    // Takes the error of a failed removal, which would otherwise be thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumivar::testing
