// Lines for a console stream (standard error): the prefix that says when and who wrote the
// line, and the write of a whole line in one piece, safe where the reader has gone.
#pragma once

#include <string>
#include <string_view>

namespace lumivar::platform {

// "2024-05-01 12:34:56.789 program[pid:tid] ": local time with milliseconds, the program's
// name, the process and the thread.
std::string consolePrefix();

// Writes all of text to fd, in one write where the system allows, so that lines of several
// threads do not mix. Returns false when fd takes no more (closed, a pipe without reader, an
// error); SIGPIPE is never raised.
bool writeWhole(int fd, std::string_view text);

}  // namespace lumivar::platform
