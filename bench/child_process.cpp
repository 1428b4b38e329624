/*
 * Starts a program with its standard output on a pipe, ends it, and reads its CPU time and memory
 * from /proc. A successful spawn yields an object holding the process id and the pipe's read end.
 * From then on signal, terminate and wait share the id and the reaped flag, which wait sets once
 * it has collected the exit status. sampleProcess stands apart and needs just an id.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace lumivar::bench {

namespace {

// Cuts at the first '=', so "A=b=c" gives "A"; an entry without one is its own name.
std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& added : extra) {
            replaced = replaced || nameOf(added) == nameOf(text);
        }
        if (!replaced) {
            out.push_back(text);
        }
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The result points into the strings' own buffers, so they must outlive it unchanged. The closing
// null marks the end of the list for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& text : strings) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& extraEnvironment) {
    if (argv.empty()) {
        return std::nullopt;
    }
    int pipeEnds[2];
    // Close-on-exec keeps both original ends out of the started program; the copy that dup2 makes
    // on standard output lacks the flag and stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(extraEnvironment);
    std::vector<char*> argumentPointers = pointers(arguments);
    std::vector<char*> environmentPointers = pointers(environment);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argumentPointers[0], &actions, nullptr,
                                      argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return std::nullopt;
    }
    return ChildProcess(pid, std::move(readEnd));
}

// Setting the source's id to -1 makes its destructor do nothing; otherwise destroying the
// moved-from object would stop the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      reaped_(other.reaped_) {}

ChildProcess::~ChildProcess() {
    terminate();
}

void ChildProcess::terminate() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    signal(SIGTERM);
    // Tests whether a status came back, not its value, so an exit status of 0 counts as ended.
    if (!wait(5'000)) {
        signal(SIGKILL);
        (void)wait(5'000);
    }
}

void ChildProcess::signal(int number) const {
    // kill treats 0 and negative ids as groups of processes, and a reaped id may already belong to
    // another process.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, number);
    }
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Returns 0 while the child runs, hence the polling. It comes before the deadline check,
        // so a timeout of 0 still looks once.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9,
            // gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<ProcessSample> sampleProcess(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) {
        return std::nullopt;
    }
    // The command name may hold spaces and parentheses; the fields start after its last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Skips the ')' and the blank after it, so the first word read is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            utime = std::stoull(field);
        } else if (number == 15) {
            stime = std::stoull(field);
        }
    }
    ProcessSample sample;
    // Both times are in clock ticks: at 100 a second, 250 ticks make 2.5 seconds.
    sample.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips leading blanks and stops at the unit. Without a VmRSS line the value
            // stays 0.
            sample.residentKiB = std::stol(line.substr(6));
        }
    }
    return sample;
}

}  // namespace lumivar::bench
