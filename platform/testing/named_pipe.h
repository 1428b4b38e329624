// Tests: a named pipe (FIFO) in the file system, a file that a copy cannot read to its end, for
// tests of what a copy that fails half-way leaves behind.
#pragma once

#include <filesystem>

namespace lumivar::testing {

// Makes a FIFO at path; throws std::system_error when it cannot.
void makeNamedPipe(const std::filesystem::path& path);

}  // namespace lumivar::testing
