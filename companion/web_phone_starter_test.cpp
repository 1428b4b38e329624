// How the browser phone service is started: the command chosen for each system (a user manager
// or none, the unit startable or not, the program found or not), and the app's own launcher on
// real commands.
#include "companion/web_phone_starter.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <fstream>

#include "companion/testing/fake_web_phone_service.h"
#include "companion/testing/run_events_until.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using lumivar::testing::RecordingLauncher;
using lumivar::testing::runEventsUntil;

// Paths the launcher is told to find; they return in the expected command texts below.
const QString kSystemctl = QStringLiteral("/usr/bin/systemctl");
const QString kService = QStringLiteral("/usr/bin/lumivar-web-phone");
// Outcomes are registered under the arguments alone, joined by spaces, without the program.
const QString kShowEnvironment = QStringLiteral("--user show-environment");
const QString kStartUnit = QStringLiteral("--user start lumivar-web-phone.service");

// Each case states what the system offers, the exact commands expected in order, and the final
// outcome. The command list matters as much as the outcome: it shows that a later step is not
// tried once an earlier one has worked.
TEST(WebPhoneStarter, ChoosesTheUserManagerWhereOneRunsElseTheProgramItself) {
    // The flags follow the order in which the starter meets them: systemctl found, manager
    // answering, unit starting, program found, program launching.
    struct Case {
        const char* name;
        bool systemctl;
        bool managerRuns;
        bool unitStarts;
        bool program;
        bool detachedStarts;
        std::vector<std::string> commands;
        // The command that started it, or a part of why none could.
        std::string outcome;
    };
    // The first word tells which launcher method got the command: "run" for one awaited to its
    // end, "detached" for one left running.
    const std::string probe = "run /usr/bin/systemctl --user show-environment";
    const std::string unit = "run /usr/bin/systemctl --user start lumivar-web-phone.service";
    const std::string detached = "detached /usr/bin/lumivar-web-phone --no-pairing";
    const Case cases[] = {
        {"a user manager starts the unit",
         true,
         true,
         true,
         true,
         true,
         {probe, unit},
         "/usr/bin/systemctl --user start lumivar-web-phone.service"},
        {"no user manager in this session",
         true,
         false,
         true,
         true,
         true,
         {probe, detached},
         "/usr/bin/lumivar-web-phone --no-pairing"},
        {"no systemctl at all",
         false,
         false,
         false,
         true,
         true,
         {detached},
         "/usr/bin/lumivar-web-phone --no-pairing"},
        {"the manager has no such unit",
         true,
         true,
         false,
         true,
         true,
         {probe, unit, detached},
         "/usr/bin/lumivar-web-phone --no-pairing"},
        {"nothing to start",
         true,
         false,
         false,
         false,
         false,
         {probe},
         "lumivar-web-phone is neither beside the app nor in PATH"},
        {"the unit fails and so does the program",
         true,
         true,
         false,
         true,
         false,
         {probe, unit, detached},
         "systemctl --user start lumivar-web-phone.service failed: no such unit; "
         "/usr/bin/lumivar-web-phone did not start: permission denied"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto launcher = std::make_shared<RecordingLauncher>();
        if (test.systemctl) {
            launcher->programs.emplace_back(QStringLiteral("systemctl"), kSystemctl);
        }
        if (test.program) {
            launcher->programs.emplace_back(QStringLiteral("lumivar-web-phone"), kService);
        }
        // With nothing registered for the probe, the cases expect it to count as failed, and the
        // unit start to be skipped.
        if (test.managerRuns) {
            launcher->outcomes.emplace_back(kShowEnvironment, "");
        }
        // An empty text stands for success, any other text is the failure. It is registered even
        // without a manager, where the expected commands show that it is not reached.
        launcher->outcomes.emplace_back(kStartUnit, test.unitStarts ? "" : "no such unit");
        if (!test.detachedStarts) {
            launcher->detached = Unexpected("permission denied");
        }
        WebPhoneStarter starter(launcher);
        std::optional<Expected<LaunchCommand>> outcome;
        // The launcher's contract is to answer from the event loop, so the outcome is awaited by
        // running events, for at most 5 s.
        starter.start([&outcome](Expected<LaunchCommand> done) { outcome = std::move(done); });
        ASSERT_TRUE(runEventsUntil([&] { return outcome.has_value(); }, 5s));
        EXPECT_FALSE(starter.starting());
        EXPECT_EQ(launcher->commands, test.commands);
        // Two layers: the optional tells that the callback came, the Expected inside it whether
        // the service was started.
        if (*outcome) {
            // Built from the full program path, unlike the starter's log text, which shows the
            // file name only.
            const QString started =
                ((*outcome)->program + QLatin1Char(' ') + (*outcome)->arguments.join(' '))
                    .trimmed();
            EXPECT_EQ(started.toStdString(), test.outcome);
        } else {
            // A part is enough, since the message may begin with the folder of a path. In the last
            // case the part spans the "; " between both failures, so it checks that neither reason
            // is lost.
            EXPECT_NE(outcome->error().find(test.outcome), std::string::npos) << outcome->error();
        }
    }
}

// No events run between the two calls, so the first start is still waiting for its probe when the
// second comes.
TEST(WebPhoneStarter, ASecondStartWhileOneRunsIsRefused) {
    const auto launcher = std::make_shared<RecordingLauncher>();
    launcher->programs.emplace_back(QStringLiteral("systemctl"), kSystemctl);
    launcher->outcomes.emplace_back(kShowEnvironment, "");
    launcher->outcomes.emplace_back(kStartUnit, "");
    WebPhoneStarter starter(launcher);
    int done = 0;
    // One success gives exactly 1; a second call would give 2 or more, and a failure adds 100.
    starter.start([&done](Expected<LaunchCommand> started) { done += started ? 1 : 100; });
    std::optional<Expected<LaunchCommand>> second;
    starter.start([&second](Expected<LaunchCommand> started) { second = std::move(started); });
    // Checked before any event runs: the refusal has to come from within start() itself.
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);
    ASSERT_TRUE(runEventsUntil([&] { return done != 0; }, 5s));
    EXPECT_EQ(done, 1);
    // The probe and the unit start of the first call; the refused one added no command.
    EXPECT_EQ(launcher->commands.size(), 2U);
}

// The app's own launcher: a command's failure comes back with the first line it wrote, or its
// exit status; a program that cannot run says so; a detached program runs; a program is found in
// PATH.
TEST(ProcessLauncher, RunsCommandsWithoutAShellAndSaysWhyOneFailed) {
    // The echo case tells a shell from none: a shell would run the text and end with the status of
    // false, while echo just prints it and exits 0.
    const struct {
        const char* name;
        LaunchCommand command;
        std::string failure;  // empty: it succeeds
    } cases[] = {
        {"succeeds",
         {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}},
         ""},
        {"fails silently",
         {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}},
         "exit status 3"},
        {"says why",
         {QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"), QStringLiteral("echo 'Unit x.service not found.' >&2; exit 5")}},
         "Unit x.service not found."},
        {"an argument is never a shell's",
         {QStringLiteral("/bin/echo"), {QStringLiteral("$(exit 1); false")}},
         ""},
        {"cannot run", {QStringLiteral("/nonexistent/lumivar-web-phone"), {}}, "No such file"},
    };
    ProcessLauncher launcher;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Parent of the process for this case alone, so whatever is left of it goes at the end of
        // the round.
        QObject context;
        std::optional<Expected<void>> outcome;
        int calls = 0;
        launcher.run(test.command, &context, [&](Expected<void> done) {
            outcome = std::move(done);
            ++calls;
        });
        // Shorter than the launcher's own limit of 15 s, so a hanging command fails here before
        // the launcher would stop it.
        ASSERT_TRUE(runEventsUntil([&] { return outcome.has_value(); }, 10s));
        // Only once, also where an error and the end are both told.
        (void)runEventsUntil([] { return false; }, 100ms);
        EXPECT_EQ(calls, 1);
        if (test.failure.empty()) {
            EXPECT_TRUE(*outcome) << outcome->error();
        } else {
            ASSERT_FALSE(*outcome);
            // Looked for as a part, because the system's wording for a missing program goes on
            // after "No such file".
            EXPECT_NE(outcome->error().find(test.failure), std::string::npos) << outcome->error();
        }
    }

    // Detached: the program runs on its own, with the arguments as given.
    const lumivar::testing::TemporaryFolder folder("lumivar-launcher");
    const auto mark = folder / "started";
    // With -c, sh takes the next argument as $0 and the one after as $1. The text with spaces and
    // a semicolon must therefore arrive as one argument to be written whole.
    ASSERT_TRUE(launcher.startDetached(
        {QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("echo \"$0\" > \"$1\""),
          QStringLiteral("one word; two"), QString::fromStdString(mark.string())}}));
    // The launch returns before the shell has written anything, so the file is polled. A file that
    // is missing or still empty fails getline and the wait goes on.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            std::ifstream written(mark);
            std::string line;
            return std::getline(written, line) && line == "one word; two";
        },
        10s));
    // A detached program that cannot be run is told by the return value at once, with no event
    // loop needed.
    EXPECT_FALSE(launcher.startDetached({QStringLiteral("/nonexistent/lumivar-web-phone"), {}}));

    const auto program = folder / "lumivar-web-phone-test-only";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is made executable, which the search in PATH requires.
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // PATH now holds the test folder alone, so the first lookup can succeed only through it and
    // the second has nowhere else to look.
    const lumivar::testing::ScopedEnvironment path{{"PATH", folder.path().string()}};
    EXPECT_EQ(launcher.findProgram(QStringLiteral("lumivar-web-phone-test-only")).toStdString(),
              program.string());
    EXPECT_TRUE(launcher.findProgram(QStringLiteral("lumivar-no-such-program")).isEmpty());
}

}  // namespace
}  // namespace lumivar
