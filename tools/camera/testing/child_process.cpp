/*
 * Spawns a program with its standard output on a pipe and reads that pipe under deadlines. Bytes
 * that were read but not yet returned wait in pending_, which the line and byte readers share, so
 * calls to them may be mixed. The parent closes its copy of the write end after the spawn, since
 * the reads would otherwise see no end of output. The exit status is stored once the child has
 * been reaped, and from then on the process id is not used again.
 */
#include "tools/camera/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>
#include <utility>

extern char** environ;

namespace lumivar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Keyed by the name before '=', with the extra entries added last, so they win: an inherited "A=1"
// and an extra "A=2" leave only "A=2". The result is sorted by name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> entries;
    auto add = [&entries](const std::string& entry) {
        entries[entry.substr(0, entry.find('='))] = entry;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        add(*e);
    }
    for (const auto& entry : extra) {
        add(entry);
    }
    std::vector<std::string> result;
    for (const auto& [name, entry] : entries) {
        result.push_back(entry);
    }
    return result;
}

// The pointers lead into the given strings, which must outlive the spawn and stay unchanged until
// then. The null at the end is what posix_spawn takes as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool mergeStderr) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 do not inherit
    // the flag and stay open there. On failure pid_ stays -1 and started() is false.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (mergeStderr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    }
    // Commands on standard input would otherwise come from the test runner's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = mergedEnvironment(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argvPointers.data(),
                    envPointers.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    // A stored status means the child was already reaped and its id may belong to another process.
    // SIGKILL cannot be caught, so the blocking wait after it ends.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines come before the deadline check, so they are returned even with no time
        // left. An unfinished line stays in pending_ for the next call.
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) {
            return std::nullopt;
        }
        pollfd fd = {out_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to go on.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        // At the end of output an unfinished last line is returned once: "a\nb" gives "a", then
        // "b", then nullopt.
        if (n <= 0) {
            if (pending_.empty()) {
                return std::nullopt;
            }
            return std::exchange(pending_, std::string());
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string all;
    // One deadline covers the whole call, so each line gets only the time that is left. A last
    // line without an end gains one here.
    while (const auto line = readLine(
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        all += *line + "\n";
    }
    return all;
}

std::string ChildProcess::readBytes(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Starts with what an earlier readLine read past its line, so no bytes are lost or reordered.
    std::string all = std::exchange(pending_, std::string());
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ < 0) {
            return all;
        }
        pollfd fd = {out_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return all;
        }
        all.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::signal(int number) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Checks at least once, even with a zero timeout, and returns the stored status on later
    // calls. The output is not read here, so a child that has filled the pipe cannot go on until
    // someone reads it.
    while (pid_ > 0 && !status_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // An exit with 3 gives 3, and an end by SIGTERM (15) gives 128 + 15 = 143.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

}  // namespace lumivar::testing
