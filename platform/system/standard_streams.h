// The process's standard streams as a command-line program uses them: standard output set aside
// for a byte stream of its own (video for a player) while everything else it prints goes to
// standard error, whether a stream is a terminal, and commands read from standard input without
// blocking the program's shutdown.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/frameworks/cf_base.h"
#include "platform/system/file_descriptor.h"

namespace lumivar {

// Gives a descriptor of what standard output is now (not inherited by programs this process
// starts), and from then on the process's standard output goes to its standard error: what the
// process and every library in it print there no longer mixes into the stream. Output still in
// stdout's buffer goes the new way too. Empty, with standard output as it was, when either step
// fails.
[[nodiscard]] LUMIVAR_PLATFORM_API std::optional<FileDescriptor> setStandardOutputAside();

// Whether stream writes to a terminal (a person watching) rather than to a file or a pipe.
[[nodiscard]] LUMIVAR_PLATFORM_API bool isTerminal(std::FILE* stream);

// What standard input has, waiting up to timeout for something to come: up to 4096 bytes, an
// empty string when nothing came in time (or the wait was interrupted), and empty at the end of
// input or on a read error.
[[nodiscard]] LUMIVAR_PLATFORM_API std::optional<std::string> readStandardInput(
    std::chrono::milliseconds timeout);

}  // namespace lumivar
