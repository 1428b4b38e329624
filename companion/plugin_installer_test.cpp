// The installer against real bundles in a temporary plug-in folder and the real
// lumivar-install-plugin beside its carried bundle, as the package lays them out: which versions
// lead to an installation, an app in a folder with a hostile name, what the user is told when an
// installation fails, and that the helper runs while the event loop goes on and is stopped when
// it hangs.
#include "companion/plugin_installer.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "companion/plugin_version.h"
#include "companion/testing/run_events_until.h"
#include "platform/bundle/plugin_bundle_check.h"
#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/system/effective_user.h"
#include "platform/testing/named_pipe.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BundleFixture;
using testing::fileBytes;
using testing::writeBundle;

// Keeps a copy of each alert in the order shown and answers 0 at once, so no test waits for a
// person. Tests read the number of entries as well as their content, since an outcome must be
// shown once.
class RecordingAlerts : public AlertPresenter {
  public:
    int runModal(const Alert& alert) override {
        shown.push_back(alert);
        return 0;
    }
    std::vector<Alert> shown;
};

// What the recorded alerts amount to: none when no alert was shown, failed for an alert other than
// the one for success.
enum class Outcome { none, installed, failed };

// The helper in appFolder beside the bundle it installs, as the package has them.
fs::path copyHelperTo(const fs::path& appFolder) {
    // Made here because settings() may be called before a bundle has been written, as in the
    // lookup test, and copy_file does not create the folder it copies into.
    fs::create_directories(appFolder);
    const fs::path helper = appFolder / "lumivar-install-plugin";
    // Cases in a table share one app folder, so the helper of the case before may still be there;
    // without overwrite_existing the copy would then be an error.
    fs::copy_file(LUMIVAR_INSTALL_HELPER, helper, fs::copy_options::overwrite_existing);
    return helper;
}

// Runs the installation the way the app does, then the event loop until it has ended.
void installAndWait(PluginInstaller& installer, bool force) {
    installer.installPluginIfNeeded(force);
    // Where nothing is to be done, or the failure is known at once, the condition already holds.
    // settings() leaves the installer's own limit at five minutes, so the 60 seconds run out
    // first: a helper that hangs by mistake fails here instead of passing for an expected failure.
    EXPECT_TRUE(testing::runEventsUntil([&] { return !installer.isInstalling(); }, 60s));
}

class PluginInstallerTest : public ::testing::Test {
  protected:
    // Settings without elevation or a required owner, so the helper runs directly. Although const,
    // it writes to disk: the helper is copied into the folder that holds the carried bundle,
    // because that is where the helper looks for it.
    [[nodiscard]] PluginInstallerSettings settings(const fs::path& carried) const {
        PluginInstallerSettings made;
        made.pluginFolder = folder_ / "DAL";
        // Captured by value, since the installer calls this after the reference given to
        // settings() may have ended.
        made.findBundledPlugin = [carried] { return carried; };
        made.helper = copyHelperTo(carried.parent_path());
        return made;
    }
    [[nodiscard]] fs::path installed() const { return folder_ / "DAL" / "Lumivar.plugin"; }
    // Turns the alerts recorded since the last clear into one outcome. A test that runs several
    // cases has to clear them between cases, or an earlier alert is counted again.
    [[nodiscard]] Outcome outcome() const {
        if (alerts_->shown.empty()) {
            return Outcome::none;
        }
        EXPECT_EQ(alerts_->shown.size(), 1u);
        // Whatever is not the success alert counts as failed, so a test that cares which alert was
        // shown compares it with pluginInstallFailedAlert() itself.
        return alerts_->shown.back() == pluginInstalledAlert() ? Outcome::installed
                                                               : Outcome::failed;
    }

    // Declared before carried_, which is built from it: members are initialised in the order of
    // their declaration.
    testing::TemporaryFolder folder_{"plugin-installer"};
    fs::path carried_ = folder_ / "app" / "LumivarPlugin.plugin";

    void installWithSettings(const PluginInstallerSettings& made, bool force) {
        // A new installer for each call, because one installer keeps the bundle path it found
        // first for its whole life.
        PluginInstaller installer(alerts_, made);
        installAndWait(installer, force);
    }
    // Shared with the installer, so the alerts can still be read after installWithSettings has
    // destroyed it.
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
};

// The comparison is textual and strict: "10" sorts before "9" because '1' is less than '9', "1.10"
// before "1.2" for the same reason at the third character, a prefix before the longer text, and
// equal texts in neither direction.
TEST(PluginVersionTest, VersionsSortAsTextByCodePoint) {
    struct Case {
        const char* earlier;
        const char* later;
        bool before;
    };
    const Case cases[] = {
        {"1.0", "1.0", false},
        {"10", "9", true},
        {"9", "10", false},
        {"1.10", "1.2", true},
        {"1.2", "1.10", false},
        {"1.2", "1.2.1", true},
        {"1.2.1", "1.2", false},
        {"", "0", true},
        // Beyond ASCII: U+007A before U+00E9, which a signed char comparison would reverse.
        {"z", "\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.earlier) + " / " + c.later);
        EXPECT_EQ(versionSortsBefore(c.earlier, c.later), c.before);
    }
}

TEST(PluginVersionTest, TheVersionIsAStringInAnXMLOrBinaryInfoPlist) {
    testing::TemporaryFolder folder("plugin-version");
    EXPECT_EQ(pluginVersion(writeBundle(folder / "xml.plugin", {.version = "2.5"})), "2.5");

    // The dictionary takes over the string node, so freeing the dictionary frees both. The
    // serialised bytes are a separate buffer with a release of their own.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("3.1"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    // The length goes along because a binary property list can contain zero bytes, and a string
    // made from the pointer alone would end at the first.
    const fs::path binary =
        writeBundle(folder / "binary.plugin", {.infoPlist = std::string(bytes, length)});
    free(bytes);
    plist_free(dict);
    EXPECT_EQ(pluginVersion(binary), "3.1");

    struct Absent {
        const char* name;
        std::optional<std::string> infoPlist;
    };
    // Each of these yields no version rather than an error or a converted value: the integer 10 is
    // not turned into the text "10".
    const Absent absent[] = {
        {"no key", std::nullopt},
        {"not a property list", "CFBundleVersion = 1"},
        {"not a dictionary", "<plist><array><string>1</string></array></plist>"},
        {"not a string",
         "<plist><dict><key>CFBundleVersion</key><integer>10</integer></dict></plist>"},
    };
    for (const Absent& a : absent) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(pluginVersion(writeBundle(folder / "absent.plugin",
                                            {.version = std::nullopt, .infoPlist = a.infoPlist})),
                  std::nullopt);
    }
    EXPECT_EQ(pluginVersion(folder / "nothing-here.plugin"), std::nullopt);
    EXPECT_EQ(pluginVersion(std::nullopt), std::nullopt);
}

// Installed and carried bundles, and whether the check at launch (or a forced one) installs.
TEST_F(PluginInstallerTest, TheVersionsDecideWhetherTheCarriedBundleIsInstalled) {
    struct Case {
        const char* name;
        // Empty means that no bundle is written, so the plug-in folder itself is missing as well.
        std::optional<BundleFixture> installed;
        BundleFixture carried;
        bool force;
        Outcome expected;
    };
    // Used on both sides: installed, it gives a reason to replace it; carried, it makes the
    // installation fail.
    const BundleFixture unreadable{.infoPlist = "not a property list"};
    // The version is a real, not a string, and so counts as absent. Read as the text "2" it would
    // sort after the carried "1", and the versions would give no reason to install.
    const BundleFixture notAString{
        .infoPlist =
            "<plist><dict><key>CFBundleExecutable</key><string>LumivarPlugin</string>"
            "<key>CFBundleVersion</key><real>2</real></dict></plist>"};
    // Its version equals the carried one, so the reason to install has to come from the
    // permissions, which are looked at because requiredOwner is set below.
    const BundleFixture othersMayWrite{.version = "1.0", .othersMayWrite = true};
    const BundleFixture noFactory{
        .infoPlist =
            "<plist><dict><key>CFBundleExecutable</key><string>LumivarPlugin</string>"
            "<key>CFBundleVersion</key><string>1.0</string></dict></plist>"};
    const std::vector<Case> cases = {
        {"equal versions",
         BundleFixture{.version = "1.0"},
         {.version = "1.0"},
         false,
         Outcome::none},
        {"installed 10, carried 9",
         BundleFixture{.version = "10"},
         {.version = "9"},
         false,
         Outcome::installed},
        {"installed 1.10, carried 1.2",
         BundleFixture{.version = "1.10"},
         {.version = "1.2"},
         false,
         Outcome::installed},
        {"installed 1.2, carried 1.10",
         BundleFixture{.version = "1.2"},
         {.version = "1.10"},
         false,
         Outcome::none},
        {"installed newer", BundleFixture{.version = "2"}, {.version = "1"}, false, Outcome::none},
        {"nothing installed", std::nullopt, {.version = "1"}, false, Outcome::installed},
        {"installed Info.plist unreadable",
         unreadable,
         {.version = "1"},
         false,
         Outcome::installed},
        {"installed version not a string", notAString, {.version = "1"}, false, Outcome::installed},
        // The camera service would refuse it: replaced although its version is the carried one.
        {"installed bundle registering no DAL factory",
         noFactory,
         {.version = "1.0"},
         false,
         Outcome::installed},
        {"installed executable writable by others, in the system's folder",
         othersMayWrite,
         {.version = "1.0"},
         false,
         Outcome::installed},
        // The carried bundle without a version is attempted, and refused by the helper.
        {"carried Info.plist unreadable", BundleFixture{.version = "1"}, unreadable, false,
         Outcome::failed},
        {"reinstalling equal versions",
         BundleFixture{.version = "1.0"},
         {.version = "1.0"},
         true,
         Outcome::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the case with nothing installed would find the bundle of the case before,
        // and "carried code" left by an earlier success would spoil the check of the executable.
        fs::remove_all(folder_ / "DAL");
        if (c.installed) {
            writeBundle(installed(), *c.installed);
        }
        // A copy, as the row is const. The marked executable later tells whether the installed
        // bundle is the carried one.
        BundleFixture carried = c.carried;
        carried.executableBytes = "carried code";
        writeBundle(carried_, carried);
        alerts_->shown.clear();

        PluginInstallerSettings made = settings(carried_);
        // Files this process creates belong to its effective user, so that is the owner to
        // require; root would not match in an ordinary run.
        made.requiredOwner = effectiveUserId();  // the test's folder stands for the system's
        installWithSettings(made, c.force);

        EXPECT_EQ(outcome(), c.expected);
        // Compares two truths: the carried executable must be in place exactly when success is
        // expected, so for a failure as well as for no action it must not be there.
        EXPECT_EQ(fileBytes(installed() / "Contents/Linux/LumivarPlugin") == "carried code",
                  c.expected == Outcome::installed);
    }
}

// The helper, in the folder of an app with a hostile name, is started by its full path and
// finds its bundle beside itself; no shell ever sees the name.
TEST_F(PluginInstallerTest, AnAppInAFolderWithAHostileNameInstallsItsOwnBundle) {
    // Quotes, both forms of command substitution, a semicolon and a newline: a shell that read
    // this name could run a touch and leave a file named pwned.
    const fs::path hostile =
        folder_ / "Lumivar's \"app\" $(touch pwned) `touch pwned` ; touch pwned\nline";
    const fs::path carried = writeBundle(hostile / "LumivarPlugin.plugin",
                                         {.version = "7", .executableBytes = "hostile path"});
    // Through an elevation command, as pkexec takes the helper and its argument: env runs them.
    PluginInstallerSettings made = settings(carried);
    // env starts the helper directly, without a shell. It takes a leading word with an equals sign
    // for a variable assignment, so such a sign in the path would keep the helper from running.
    made.elevation = {QStringLiteral("env")};
    const fs::path workingDir = fs::current_path();
    // A touch from an injected command would write relative to the working directory, which the
    // helper inherits. Moving it into the temporary folder puts such a file where the checks below
    // look.
    fs::current_path(folder_.path());

    // Not forced: nothing is installed yet, and an absent version is reason enough.
    installWithSettings(made, false);

    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary folder goes away.
    fs::current_path(workingDir);
    EXPECT_EQ(outcome(), Outcome::installed);
    EXPECT_EQ(pluginVersion(installed()), "7");
    EXPECT_EQ(fileBytes(installed() / "Contents/Linux/LumivarPlugin"), "hostile path");
    EXPECT_FALSE(fs::exists(folder_ / "pwned"));
    EXPECT_FALSE(fs::exists(hostile / "pwned"));
    EXPECT_FALSE(fs::exists(workingDir / "pwned"));
}

// Each failure shows the failure alert and leaves the earlier installation loadable.
TEST_F(PluginInstallerTest, AFailedInstallationKeepsTheEarlierPlugin) {
    struct Case {
        const char* name;
        // Spoils one thing in an otherwise working setup, either in the settings or in the files
        // under root, the test's temporary folder.
        std::function<void(PluginInstallerSettings&, const fs::path& root)> arrange;
    };
    const std::vector<Case> cases = {
        {"a carried bundle that is not a bundle",
         [](PluginInstallerSettings&, const fs::path& root) {
             // The folder still exists, so the lookup gives a path; it has no version, which makes
             // the installer try, and the failure comes from the helper.
             fs::remove_all(root / "app/LumivarPlugin.plugin");
             fs::create_directories(root / "app/LumivarPlugin.plugin");
         }},
        {"no carried bundle",
         [](PluginInstallerSettings& s, const fs::path&) {
             // The helper is there, but without a carried bundle it is not started: the failure is
             // known before the call returns.
             s.findBundledPlugin = [] { return std::nullopt; };
         }},
        {"a copy that fails half-way",
         [](PluginInstallerSettings&, const fs::path& root) {
             fs::create_directories(root / "app/LumivarPlugin.plugin/Contents/Resources");
             // Opening a pipe for reading waits until someone writes to it, so a copy that tried
             // to read this one would hang instead of failing.
             testing::makeNamedPipe(root / "app/LumivarPlugin.plugin/Contents/Resources/pipe");
         }},
        {"a refused authorization",
         [](PluginInstallerSettings& s, const fs::path&) { s.elevation = {"false"}; }},
        // env's statuses are pkexec's: 127 for a program it cannot find, 126 for one it cannot
        // run.
        {"elevation exiting 127",
         [](PluginInstallerSettings& s, const fs::path& root) {
             s.elevation = {"env"};
             // The path is not empty, so a process is started and the failure arrives as its exit
             // status, unlike the case without a helper.
             s.helper = root / "no-such-helper";
         }},
        {"elevation exiting 126",
         [](PluginInstallerSettings& s, const fs::path& root) {
             { std::ofstream(root / "not-executable") << "#!/bin/true\n"; }
             // The stream creates the file without execute permission, so env finds it but cannot
             // run it. Were it run, /bin/true would report success and the case would fail.
             s.elevation = {"env"};
             s.helper = root / "not-executable";
         }},
        {"an elevation command that does not start",
         [](PluginInstallerSettings& s, const fs::path& root) {
             // Here the process itself never starts, so there is no exit status to wait for; the
             // installer has to end the attempt on the start error, or isInstalling() would stay
             // true.
             s.elevation = {QString::fromStdString((root / "no-such-command").string())};
         }},
        {"no helper", [](PluginInstallerSettings& s, const fs::path&) { s.helper.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The installed "1" sorts before the carried "2", so the unforced call below does attempt
        // an installation.
        writeBundle(installed(), {.version = "1", .executableBytes = "earlier code"});
        writeBundle(carried_, {.version = "2"});
        PluginInstallerSettings made = settings(carried_);
        // Comes after settings() and the two bundles, because it changes or removes what they have
        // set up.
        c.arrange(made, folder_.path());
        alerts_->shown.clear();

        installWithSettings(made, false);

        EXPECT_EQ(outcome(), Outcome::failed);
        ASSERT_EQ(alerts_->shown.size(), 1u);
        EXPECT_EQ(alerts_->shown[0], pluginInstallFailedAlert());
        // Validity, version and executable are checked separately, so a bundle left half replaced
        // is noticed even if one of them still looks right.
        EXPECT_TRUE(checkPluginBundle(installed()).has_value());
        EXPECT_EQ(pluginVersion(installed()), "1");
        EXPECT_EQ(fileBytes(installed() / "Contents/Linux/LumivarPlugin"), "earlier code");
        // Takes away the pipe or the emptied bundle, which would otherwise remain part of the next
        // case's carried bundle.
        fs::remove_all(folder_ / "app");
    }
}

TEST_F(PluginInstallerTest, TheCarriedBundleIsLookedForOnceAlsoWhenAbsent) {
    int lookups = 0;
    PluginInstallerSettings made = settings(carried_);
    made.findBundledPlugin = [&lookups]() -> std::optional<fs::path> {
        ++lookups;
        return std::nullopt;
    };
    // One installer for both requests, since the answer is remembered in the installer;
    // installWithSettings would make a new one each time and look twice.
    PluginInstaller installer(alerts_, made);

    installAndWait(installer, false);
    installAndWait(installer, true);

    // The second, forced request uses the remembered answer. That needs "not looked yet" and
    // "looked and found none" kept apart, which is why the installer holds an optional within an
    // optional.
    EXPECT_EQ(lookups, 1);
    ASSERT_EQ(alerts_->shown.size(), 2u);
    EXPECT_EQ(alerts_->shown[0], pluginInstallFailedAlert());
    EXPECT_EQ(alerts_->shown[1], pluginInstallFailedAlert());
}

// The authorization prompt may take long and a helper may hang: the event loop goes on (a second
// launch, a quit and SIGTERM are all answered there), a second request meanwhile starts nothing,
// and a helper past its time limit is stopped and reported as a failure.
TEST_F(PluginInstallerTest, TheHelperRunsBesideTheEventLoopAndAHungOneTimesOut) {
    writeBundle(installed(), {.version = "1", .executableBytes = "earlier code"});
    // With exec, sleep takes the place of the shell, so stopping the helper's process ends the
    // sleep too and leaves no child behind. The script is closed before it is run, as running a
    // file still open for writing can be refused.
    const fs::path hung = folder_ / "hung-helper";
    { std::ofstream(hung) << "#!/bin/sh\nexec sleep 600\n"; }
    fs::permissions(hung, fs::perms::owner_all);
    PluginInstallerSettings made = settings(writeBundle(carried_, {.version = "2"}));
    made.helper = hung;
    // Far below the 60 seconds waited for the alert, which in turn are below the helper's 600
    // seconds of sleep, so the failure seen here comes from the time limit.
    made.timeout = 1s;
    PluginInstaller installer(alerts_, made);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // At 10 ms the timer can fire about 100 times within the helper's second. Asking for more than
    // 5 leaves room for a slow machine, while a call that blocked until the helper ended would
    // leave the count near zero.
    ticker.start(10);

    installer.installPluginIfNeeded(true);

    EXPECT_TRUE(installer.isInstalling()) << "the call returned while the helper runs";
    EXPECT_TRUE(alerts_->shown.empty());
    installer.installPluginIfNeeded(true);  // a second request while the first runs
    // Waits for the alert rather than for isInstalling(), as the alert is the last step of an
    // installation.
    ASSERT_TRUE(testing::runEventsUntil([&] { return !alerts_->shown.empty(); }, 60s));
    EXPECT_GT(ticks, 5) << "the event loop ran while the helper did";
    EXPECT_FALSE(installer.isInstalling());
    (void)testing::runEventsUntil([] { return false; }, 200ms);
    // The 200 ms of further events give a second alert time to appear. One alert means that
    // neither the refused second request nor the end of the stopped helper adds its own.
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0], pluginInstallFailedAlert());
    EXPECT_EQ(pluginVersion(installed()), "1");
}

// Another plug-in folder is the user's own: no password is asked for it, and the user's camera
// service, which loads from the system's folder, is left alone.
TEST(PluginInstallerSettingsTest, TheEnvironmentChoosesTheFolderAndTheElevation) {
    struct Case {
        const char* name;
        // Empty means that the variable is not set, which is different from being set to some
        // text.
        std::optional<QByteArray> pluginPath;
        std::optional<QByteArray> elevation;
        fs::path expectedFolder;
        QStringList expectedElevation;
        bool systemFolder;
    };
    // Worked out at run time: a process that already has administrator rights needs no pkexec, so
    // the test holds for root and for an ordinary user.
    const QStringList pkexec =
        hasAdministratorRights() ? QStringList() : QStringList{QStringLiteral("pkexec")};
    const std::vector<Case> cases = {
        {"the system's folder", std::nullopt, std::nullopt, "/Library/CoreMediaIO/Plug-Ins/DAL",
         pkexec, true},
        {"another folder", "/tmp/dal", std::nullopt, "/tmp/dal", {}, false},
        {"another elevation command",
         std::nullopt,
         "env -u HOME",
         "/Library/CoreMediaIO/Plug-Ins/DAL",
         {"env", "-u", "HOME"},
         true},
        {"no elevation command", std::nullopt, "", "/Library/CoreMediaIO/Plug-Ins/DAL", {}, true},
    };
    testing::ScopedEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are assigned in each case, also when they are to be absent, so no value
        // from the case before or from the surrounding environment gets into the next.
        for (const auto& [name, value] : {std::pair{"LUMIVAR_PLUGIN_PATH", c.pluginPath},
                                          std::pair{"LUMIVAR_ELEVATION_COMMAND", c.elevation}}) {
            environment.assign(name, value ? value->constData() : nullptr);
        }

        // The folder has neither of the known layouts around it, so the helper is expected to be
        // empty below.
        const PluginInstallerSettings made = PluginInstallerSettings::forApplication("/nowhere");

        EXPECT_EQ(made.pluginFolder, c.expectedFolder);
        EXPECT_EQ(made.elevation, c.expectedElevation);
        EXPECT_EQ(made.helper, fs::path());
        // Only the system's folder comes with a required owner; a folder named through the
        // environment is not held to it.
        EXPECT_EQ(made.requiredOwner.has_value(), c.systemFolder);
        EXPECT_GE(made.timeout, std::chrono::minutes(1)) << "room for the authorization prompt";
    }
}

TEST(PluginLocationTest, TheCarriedBundleAndHelperAreFoundBesideTheApp) {
    testing::TemporaryFolder root("plugin-location");
    struct Case {
        const char* name;
        fs::path appDir;
        fs::path bundle;
        fs::path helper;
    };
    // Both layouts are reached from the parent of the app's folder. When installed, bundle and
    // helper share one folder, usr/lib/lumivar; in the build tree they are apart, in build/plugin
    // and build/tools/install_plugin.
    const Case cases[] = {
        {"installed", root / "usr/bin", root / "usr/lib/lumivar/LumivarPlugin.plugin",
         root / "usr/lib/lumivar/lumivar-install-plugin"},
        {"build tree", root / "build/companion", root / "build/plugin/LumivarPlugin.plugin",
         root / "build/tools/install_plugin/lumivar-install-plugin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.appDir);
        writeBundle(c.bundle);
        // The helper written here is a few bytes of text without execute permission, so the search
        // must not depend on its being runnable.
        fs::create_directories(c.helper.parent_path());
        { std::ofstream(c.helper) << "helper"; }

        // Compared in canonical form, so the functions have to return paths without ".." or
        // symbolic links, even where the temporary folder itself is reached through a link.
        EXPECT_EQ(findBundledPlugin(c.appDir), fs::canonical(c.bundle));
        EXPECT_EQ(findInstallHelper(c.appDir), fs::canonical(c.helper));
    }
    fs::create_directories(root / "alone/bin");
    // Absence is told in two ways: no value for the bundle, an empty path for the helper. Callers
    // have to test each accordingly.
    EXPECT_EQ(findBundledPlugin(root / "alone/bin"), std::nullopt);
    EXPECT_EQ(findInstallHelper(root / "alone/bin"), fs::path());
}

}  // namespace
}  // namespace lumivar
