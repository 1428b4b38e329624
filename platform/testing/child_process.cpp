#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace lumivar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An entry without '=' counts as a name as a whole, because substr with npos takes everything.
std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The caller's environment without the entries extra replaces, then extra; of two extra entries
// with one name the later wins.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    auto add = [&result](const std::string& entry) {
        std::erase_if(result,
                      [&](const std::string& kept) { return nameOf(kept) == nameOf(entry); });
        result.push_back(entry);
    };
    // The caller's entries are copied unchecked; add then removes all entries of a name before it
    // appends the new one. Extra entries "A=1" and "A=2" thus leave just "A=2".
    for (char** entry = environ; *entry != nullptr; ++entry) {
        result.emplace_back(*entry);
    }
    for (const std::string& entry : extra) {
        add(entry);
    }
    return result;
}

// The result points into strings, which must stay alive and unchanged while it is used. The
// closing null marks the end of the array for the spawned program.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Rounds toward zero, so less than a millisecond left gives 0; a deadline already past gives 0 or
// a negative value.
std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool mergeStderr,
                           const std::vector<int>& handedFiles) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    out_ = ends[0];
    // Copies above every number the child is handed, so that handing one over never overwrites
    // another still to be handed.
    const int firstHanded = STDERR_FILENO + 1;
    const int above = firstHanded + static_cast<int>(handedFiles.size());
    std::vector<int> copies;
    for (const int fd : handedFiles) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
        if (copy < 0) {
            for (const int made : copies) {
                ::close(made);
            }
            ::close(ends[0]);
            ::close(ends[1]);
            out_ = -1;
            return;
        }
        copies.push_back(copy);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    if (mergeStderr) {
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    }
    for (size_t index = 0; index < copies.size(); ++index) {
        posix_spawn_file_actions_adddup2(&actions, copies[index],
                                         firstHanded + static_cast<int>(index));
    }
    // Commands on standard input would otherwise come from the test runner's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environmentWith(environment);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                       envPointers.data()) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    for (const int copy : copies) {
        ::close(copy);
    }
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment) {
    if (argv.empty()) {
        return std::nullopt;
    }
    ChildProcess child(argv[0], {argv.begin() + 1, argv.end()}, environment);
    if (!child.started()) {
        return std::nullopt;
    }
    return child;
}

// Taking pid_ and out_ away from other keeps its destructor from killing the child or closing the
// pipe that this object now owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      pending_(std::move(other.pending_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

ChildProcess::Read ChildProcess::readSome(std::string& into, Clock::time_point deadline) {
    if (out_ < 0) {
        return Read::ended;
    }
    for (;;) {
        // The time left is worked out anew on each turn, so interrupted waits do not extend the
        // deadline.
        const std::chrono::milliseconds left = until(deadline);
        if (left.count() <= 0) {
            return Read::timedOut;
        }
        pollfd fd = {out_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return Read::ended;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Read::ended;
        }
        into.append(buffer, static_cast<size_t>(n));
        return Read::bytes;
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the deadline is looked at. If "a\nb" arrives, "a" is
        // returned and "b" waits in pending_, where it also stays after a timeout.
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const Read read = readSome(pending_, deadline);
        if (read == Read::timedOut) {
            return std::nullopt;
        }
        if (read == Read::ended) {
            // A last line without its end still counts.
            if (pending_.empty()) {
                return std::nullopt;
            }
            return std::exchange(pending_, std::string());
        }
    }
}

std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string all;
    // One deadline covers all lines. A last line without an end gains one here, so output that
    // must stay exact needs readBytes.
    while (const auto line = readLine(until(deadline))) {
        all += *line + "\n";
    }
    return all;
}

std::string ChildProcess::readBytes(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string all = std::exchange(pending_, std::string());
    while (readSome(all, deadline) == Read::bytes) {
    }
    return all;
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) {
        return;
    }
    signal(SIGTERM);
    if (!wait(grace)) {
        signal(SIGKILL);
        (void)wait(std::chrono::seconds(5));
    }
}

// Polls every 20 ms, as waitpid has no timeout of its own, and looks at least once even with a
// timeout of zero.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (pid_ > 0 && !status_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A child ended by SIGKILL, signal 9, gives 137. The value is kept, so later calls
            // return it at once.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (done < 0 || Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

}  // namespace lumivar::testing
