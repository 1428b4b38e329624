#include "platform/system/process_info.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

namespace {

// A child that names itself like a command with parentheses and spaces of its own, then waits
// until the pipe closes.
class NamedChild {
  public:
    explicit NamedChild(const char* name) {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            prctl(PR_SET_NAME, name);
            const char byte = 1;
            (void)!write(ready[1], &byte, 1);
            char ignored;
            (void)!read(hold[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
    }
    ~NamedChild() {
        if (hold_ >= 0) {
            close(hold_);
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

TEST(ProcessInfo, ChildReportsOurPidAsParentEvenWithParenthesesInItsName) {
    NamedChild child("a) 7 8 (b");
    ASSERT_GT(child.pid(), 0);
    proc_bsdinfo info{};
    ASSERT_EQ(proc_pidinfo(child.pid(), PROC_PIDTBSDINFO, 0, &info, sizeof info),
              static_cast<int>(sizeof info));
    EXPECT_EQ(info.pbi_ppid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info.pbi_pid, static_cast<uint32_t>(child.pid()));
    EXPECT_STREQ(info.pbi_comm, "a) 7 8 (b");
}

TEST(ProcessInfo, OwnRecordNamesThisProcessAndItsUser) {
    proc_bsdinfo info{};
    ASSERT_EQ(proc_pidinfo(getpid(), PROC_PIDTBSDINFO, 0, &info, sizeof info), 136);
    EXPECT_EQ(info.pbi_pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info.pbi_ppid, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(info.pbi_uid, static_cast<uint32_t>(geteuid()));
    EXPECT_EQ(info.pbi_ruid, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(info.pbi_gid, static_cast<uint32_t>(getegid()));
}

TEST(ProcessInfo, FailedQueriesWriteNothingAndReturnZero) {
    struct Case {
        const char* name;
        int pid;
        int flavor;
        uint64_t arg;
        bool nullBuffer;
        int size;
    };
    const int full = static_cast<int>(sizeof(proc_bsdinfo));
    const Case cases[] = {
        {"pid zero", 0, PROC_PIDTBSDINFO, 0, false, full},
        {"negative pid", -1, PROC_PIDTBSDINFO, 0, false, full},
        {"no such process", 99999999, PROC_PIDTBSDINFO, 0, false, full},
        {"unknown flavour", getpid(), 4, 0, false, full},
        {"argument not zero", getpid(), PROC_PIDTBSDINFO, 1, false, full},
        {"null buffer", getpid(), PROC_PIDTBSDINFO, 0, true, full},
        {"buffer one byte short", getpid(), PROC_PIDTBSDINFO, 0, false, full - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[sizeof(proc_bsdinfo)];
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_EQ(proc_pidinfo(c.pid, c.flavor, c.arg, c.nullBuffer ? nullptr : buffer, c.size), 0);
        EXPECT_EQ(buffer[16], 0xAB);
    }
}

}  // namespace
