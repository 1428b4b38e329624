// The process's one source of stop signals, under both ways of taking them (catchStopSignals for
// a program that waits, watchStopSignals for one with an event loop): one handler for SIGINT and
// SIGTERM, one self-pipe it writes to, one number it keeps.
#pragma once

namespace lumivar::platform {

// Makes the pipe once and (again) installs the handler for both signals, one-shot, so that the
// signal after a caught one takes its default action. False when either cannot be done.
[[nodiscard]] bool installStopSignalHandler();

// The pipe's read end, readable from the first caught signal on (it is never read); -1 before
// installStopSignalHandler made it.
[[nodiscard]] int stopSignalReadEnd();

// The number of the signal that came (SIGINT or SIGTERM); 0 while none has.
[[nodiscard]] int caughtStopSignalNumber();

}  // namespace lumivar::platform
