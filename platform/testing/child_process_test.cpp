/*
 * Starts real commands through ChildProcess and checks what comes back: lines and raw bytes, the
 * environment, standard input and error, and the status after an exit or a signal. Scripts go
 * through shell(), while cases that need the program itself as the direct child name it instead.
 * Where a test depends on how far the child has got, the script prints "ready" and the test reads
 * that line before acting. The commands come from the system, and one case reads /proc.
 */
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace lumivar::testing {
namespace {

using namespace std::chrono_literals;

// Generous: nothing here waits this long unless the helper is broken.
constexpr auto kPatience = 20s;

ChildProcess shell(const std::string& script, const std::vector<std::string>& environment = {},
                   bool mergeStderr = false) {
    return ChildProcess("sh", {"-c", script}, environment, mergeStderr);
}

// Makes this process's standard input an empty pipe while it lives, so that a child inheriting
// it would show, whatever the test runner's standard input is.
class StandardInputAsPipe {
  public:
    // Standard input is duplicated before dup2 replaces it, since the destructor could not bring
    // it back otherwise.
    StandardInputAsPipe() : saved_(::dup(STDIN_FILENO)) {
        if (::pipe(ends_) == 0) {
            ::dup2(ends_[0], STDIN_FILENO);
        }
    }
    ~StandardInputAsPipe() {
        // With no saved copy, standard input is taken to have been closed from the start, so it is
        // closed again.
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        } else {
            ::close(STDIN_FILENO);
        }
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    // A copy would restore and close the same descriptors a second time.
    StandardInputAsPipe(const StandardInputAsPipe&) = delete;
    StandardInputAsPipe& operator=(const StandardInputAsPipe&) = delete;

  private:
    int saved_;
    int ends_[2] = {-1, -1};
};

TEST(ChildProcess, OutputComesAsLinesWithTheLastUnendedLineAtTheEnd) {
    ChildProcess child = shell("printf 'one\\ntwo\\nthree'");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(kPatience), std::optional<std::string>("one"));
    EXPECT_EQ(child.readLine(kPatience), std::optional<std::string>("two"));
    EXPECT_EQ(child.readLine(kPatience), std::optional<std::string>("three"));
    EXPECT_EQ(child.readLine(kPatience), std::nullopt);
    EXPECT_EQ(child.wait(kPatience), std::optional<int>(0));
}

TEST(ChildProcess, BytesComeUnchangedIncludingWhatALineReadLeftOver) {
    ChildProcess child = shell("printf 'line\\n\\000\\001\\377\\nrest'");
    EXPECT_EQ(child.readLine(kPatience), std::optional<std::string>("line"));
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end: four escaped bytes and "rest" make 8.
    EXPECT_EQ(child.readBytes(kPatience), std::string("\0\1\377\nrest", 8));
    EXPECT_EQ(child.wait(kPatience), std::optional<int>(0));
}

TEST(ChildProcess, TheChildGetsTheCallersEnvironmentWithTheGivenEntriesOnTop) {
    // env itself, not a shell, which would tidy duplicate entries before anyone saw them.
    ChildProcess child(
        "env", {}, {"LUMIVAR_CHILD_ADDED=first", "HOME=/replaced", "LUMIVAR_CHILD_ADDED=second"});
    std::vector<std::string> seen;
    bool pathKept = false;
    while (const auto line = child.readLine(kPatience)) {
        if (line->starts_with("LUMIVAR_CHILD_ADDED=") || line->starts_with("HOME=")) {
            seen.push_back(*line);
        }
        pathKept = pathKept || line->starts_with("PATH=");
    }
    // The environment's order is not part of the check; sorted, HOME comes before
    // LUMIVAR_CHILD_ADDED. A surviving "first" entry would make three elements and fail the
    // comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"HOME=/replaced", "LUMIVAR_CHILD_ADDED=second"}));
    EXPECT_TRUE(pathKept);
}

TEST(ChildProcess, StandardInputIsEmptyAndStandardErrorJoinsOnlyWhenAsked) {
    {
        StandardInputAsPipe pipe;
        // The link names what descriptor 0 really is, so an inherited pipe would show as a pipe
        // instead of /dev/null.
        EXPECT_EQ(shell("readlink /proc/self/fd/0").readAll(kPatience), "/dev/null\n");
    }
    const struct Case {
        const char* name;
        bool mergeStderr;
        std::string output;
    } cases[] = {
        {"kept apart", false, "out\n"},
        {"merged", true, "out\nerr\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One shell runs both echoes in turn, so the merged order is fixed.
        EXPECT_EQ(shell("echo out; echo err >&2", {}, c.mergeStderr).readAll(kPatience), c.output);
    }
}

TEST(ChildProcess, AProgramThatCannotRunIsReportedAndNeverWaitedFor) {
    ChildProcess child("lumivar-no-such-program", {});
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.readLine(kPatience), std::nullopt);
    EXPECT_EQ(child.wait(kPatience), std::nullopt);
    EXPECT_FALSE(ChildProcess::spawn({"lumivar-no-such-program"}, {}));
    // An empty command has no program to name and yields nothing either.
    EXPECT_FALSE(ChildProcess::spawn({}, {}));
}

TEST(ChildProcess, StatusIsTheExitCodeOrOneHundredTwentyEightPlusTheSignal) {
    EXPECT_EQ(shell("exit 3").wait(kPatience), std::optional<int>(3));

    ChildProcess sleeper("sleep", {"30"});
    // Running out of time gives no status and leaves the child running, so the signal below still
    // has something to end.
    EXPECT_EQ(sleeper.wait(50ms), std::nullopt);
    sleeper.signal(SIGINT);
    EXPECT_EQ(sleeper.wait(kPatience), std::optional<int>(128 + SIGINT));

    ChildProcess polite("sleep", {"30"});
    polite.terminate(kPatience);
    // A zero wait succeeds because terminate has already seen the child end; SIGTERM is 15, so the
    // status is 143.
    EXPECT_EQ(polite.wait(0ms), std::optional<int>(128 + SIGTERM));

    // An ignored disposition survives exec, so sleep itself ignores SIGTERM.
    ChildProcess stubborn = shell("trap '' TERM; echo ready; exec sleep 30");
    // Reading "ready" proves the trap is set; an earlier SIGTERM could end the shell and give 143
    // instead of 137.
    ASSERT_EQ(stubborn.readLine(kPatience), std::optional<std::string>("ready"));
    stubborn.terminate(100ms);
    EXPECT_EQ(stubborn.wait(0ms), std::optional<int>(128 + SIGKILL));
}

TEST(ChildProcess, TheLastOwnerKillsAndReapsAChildStillRunning) {
    pid_t pid = -1;
    {
        auto spawned = ChildProcess::spawn({"sh", "-c", "echo ready; exec sleep 30"}, {});
        ASSERT_TRUE(spawned);
        ChildProcess owner(std::move(*spawned));
        // Destroys the moved-from object while the child runs; the checks below would fail if that
        // killed it.
        spawned.reset();
        // The moved-from object let go without touching the child.
        EXPECT_EQ(owner.readLine(kPatience), std::optional<std::string>("ready"));
        EXPECT_EQ(owner.wait(0ms), std::nullopt);
        // Kept outside the block, because the owner is gone when the process is looked up.
        pid = owner.pid();
    }
    // Reaped, not a zombie: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace lumivar::testing
