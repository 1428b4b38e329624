// The built lumivar-install-plugin as the app and pkexec run it: it installs the bundle carried
// beside it and no other, whatever its caller names; with pkexec's environment it writes only
// the system's plug-in folder, as root and with fixed modes, whatever the caller's umask and
// environment say.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bundle/bundle_info.h"
#include "platform/bundle/plugin_bundle_location.h"
#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/system/effective_user.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "tools/install_plugin/carried_bundle.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fileBytes;
using testing::writeBundle;

constexpr auto kPatience = 60s;

struct HelperRun {
    std::optional<int> status;
    std::string output;
};

HelperRun runHelper(const fs::path& helper, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
    testing::ChildProcess child(helper.string(), args, environment, true);
    HelperRun run;
    run.output = child.readAll(kPatience);
    run.status = child.wait(kPatience);
    return run;
}

// What every script in a mount namespace starts with: $t the test's folder, $helper the helper,
// and `overlay LOWER`, which shows LOWER at $t/merged with its changes going to a tmpfs.
constexpr const char* kNamespacePrologue = R"(
    set -e
    t="$1"; helper="$2"
    overlay() {
        mkdir -p "$t/layers" "$t/merged"
        mount -t tmpfs tmpfs "$t/layers"
        mkdir "$t/layers/upper" "$t/layers/work"
        mount -t overlay overlay \
            -o "lowerdir=$1,upperdir=$t/layers/upper,workdir=$t/layers/work" "$t/merged"
    }
)";

// A shell script run as root in a mount namespace of its own, after the prologue; it says
// "mounted" once its mounts are made, and from then on must end with status 0.
struct NamespaceRun {
    bool mounted = false;
    std::optional<int> status;
    std::string output;
};

NamespaceRun inMountNamespace(const std::string& script, const fs::path& folder,
                              const fs::path& helper) {
    testing::ChildProcess child(
        "unshare",
        {"--mount", "--propagation", "private", "sh", "-c",
         std::string(kNamespacePrologue) + script, "sh", folder.string(), helper.string()},
        {}, true);
    NamespaceRun run;
    run.output = child.readAll(kPatience);
    run.status = child.wait(kPatience);
    run.mounted = run.output.find("mounted") != std::string::npos;
    if (run.mounted) {
        EXPECT_EQ(run.status, std::optional<int>(0)) << run.output;
    }
    return run;
}

class InstallHelperTest : public ::testing::Test {
  protected:
    // The helper and a bundle beside it, as the package installs them.
    void SetUp() override {
        fs::create_directories(app_);
        fs::copy_file(LUMIVAR_INSTALL_HELPER, helper_);
        writeBundle(app_ / kCarriedPluginName, {.version = "2", .executableBytes = "carried"});
    }
    [[nodiscard]] std::string installedVersion() const {
        return readBundleString(bundleInfoPlist(folder_ / "DAL" / kInstalledPluginName),
                                "CFBundleVersion")
            .value_or("none");
    }

    testing::TemporaryFolder folder_{"install-helper"};
    fs::path app_ = folder_ / "usr/lib/lumivar";
    fs::path helper_ = app_ / "lumivar-install-plugin";
};

TEST_F(InstallHelperTest, InstallsTheBundleBesideItAndRefusesAnyOther) {
    writeBundle(folder_ / "other/LumivarPlugin.plugin", {.version = "9"});
    const std::string folder = "LUMIVAR_PLUGIN_PATH=" + (folder_ / "DAL").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* installed;
    };
    const Case cases[] = {
        {"another bundle named", {(folder_ / "other/LumivarPlugin.plugin").string()}, 2, "none"},
        {"two arguments", {"a", "b"}, 2, "none"},
        {"no argument", {}, 0, "2"},
        {"its own bundle named", {(app_ / kCarriedPluginName).string()}, 0, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ / "DAL");

        const HelperRun run = runHelper(helper_, c.args, {folder});

        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(installedVersion(), c.installed);
    }
}

TEST_F(InstallHelperTest, WithoutACarriedBundleNothingIsInstalled) {
    fs::remove_all(app_ / kCarriedPluginName);

    const HelperRun run =
        runHelper(helper_, {}, {"LUMIVAR_PLUGIN_PATH=" + (folder_ / "DAL").string()});

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("no LumivarPlugin.plugin beside this program"), std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(folder_ / "DAL"));
}

// On overlayfs a folder of a lower layer cannot be renamed (EXDEV), so neither the exchange nor
// the move aside works on an installed bundle there: it is removed and the copy takes its place.
TEST_F(InstallHelperTest, OverAnInstalledBundleOfALowerOverlayLayerTheCopyStillGoesIn) {
    if (!hasAdministratorRights()) {
        GTEST_SKIP() << "needs root for a mount namespace with an overlay";
    }
    writeBundle(folder_ / "lower/DAL" / kInstalledPluginName, {.version = "1"});
    const NamespaceRun run = inMountNamespace(R"(
        overlay "$t/lower"
        echo mounted
        status=0
        LUMIVAR_PLUGIN_PATH="$t/merged/DAL" "$helper" || status=$?
        echo "status $status"
        cat "$t/merged/DAL/Lumivar.plugin/Contents/Info.plist"
        ls -a "$t/merged/DAL"
    )",
                                              folder_.path(), helper_);
    if (!run.mounted) {
        GTEST_SKIP() << "no private mount namespace with an overlay here: " << run.output;
    }
    const std::string& output = run.output;
    EXPECT_NE(output.find("status 0"), std::string::npos) << output;
    EXPECT_NE(output.find("<string>2</string>"), std::string::npos) << output;
    EXPECT_EQ(output.find(".Lumivar.plugin."), std::string::npos) << "a copy left beside";
}

// The authorization prompt says what the helper does, which is the same for any caller: which
// plug-in, for whom, and where it goes.
TEST(InstallPolicyTest, TheMessageNamesWhatIsInstalledAndWhere) {
    const std::string policy = fileBytes(LUMIVAR_POLICY_FILE);
    const auto message = policy.find("<message>");
    ASSERT_NE(message, std::string::npos) << policy;
    const std::string text = policy.substr(message, policy.find("</message>", message) - message);
    for (const std::string& part :
         {std::string("Lumivar camera plug-in"), std::string("all users of this computer"),
          std::string(kInstalledPluginPath)}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_NE(policy.find("org.freedesktop.policykit.exec.path\">/"), std::string::npos)
        << "the action is for the installed helper alone";
}

TEST(CarriedBundleTest, FoundBesideTheHelperAsPackagedOrInTheBuildTree) {
    testing::TemporaryFolder root("carried-bundle");
    writeBundle(root / "usr/lib/lumivar/LumivarPlugin.plugin");
    writeBundle(root / "build/plugin/LumivarPlugin.plugin");
    fs::create_directories(root / "build/tools/install_plugin");
    fs::create_directories(root / "alone/bin");

    EXPECT_EQ(carriedBundleBeside(root / "usr/lib/lumivar"),
              root / "usr/lib/lumivar/LumivarPlugin.plugin");
    EXPECT_EQ(carriedBundleBeside(root / "build/tools/install_plugin"),
              root / "build/plugin/LumivarPlugin.plugin");
    EXPECT_EQ(carriedBundleBeside(root / "alone/bin"), std::nullopt);
}

// As pkexec runs it: as root, PKEXEC_UID set, the caller's umask and a plug-in folder named in
// the environment. In a mount namespace of its own the root folder is an overlay whose changes
// land in a scratch layer, so the system's plug-in folder can be written without touching this
// machine's; the system's plug-in folder is a fresh tmpfs, whatever this machine has there.
TEST_F(InstallHelperTest, UnderPkexecItInstallsIntoTheSystemFolderAsRootWithFixedModes) {
    if (!hasAdministratorRights()) {
        GTEST_SKIP() << "needs root, as pkexec runs the helper (a mount namespace, chroot)";
    }
    fs::permissions(app_ / kCarriedPluginName / "Contents/Linux/LumivarPlugin", fs::perms::set_uid,
                    fs::perm_options::add);
    // Shows what the helper wrote below the new root: mode, owner, kind and path, one a line.
    const NamespaceRun run = inMountNamespace(R"(
        overlay /
        mount -t proc proc "$t/merged/proc"
        mount --rbind /dev "$t/merged/dev"
        mkdir -p "$t/merged/Library"
        mount -t tmpfs -o mode=0755 tmpfs "$t/merged/Library"
        echo mounted
        umask 000
        status=0
        chroot "$t/merged" env -i PKEXEC_UID=1000 "LUMIVAR_PLUGIN_PATH=$t/decoy" \
            PATH=/usr/bin:/bin "$helper" || status=$?
        echo "status $status"
        find "$t/merged/Library" -printf 'entry %m %U %y /%P\n'
    )",
                                              folder_.path(), helper_);
    if (!run.mounted) {
        GTEST_SKIP() << "no private mount namespace with an overlay here: " << run.output;
    }
    const std::string& output = run.output;

    std::istringstream lines(output);
    std::map<std::string, std::string> written;
    std::string line;
    bool installed = false;
    while (std::getline(lines, line)) {
        installed = installed || line == "status 0";
        std::istringstream fields(line);
        std::string marker, mode, owner, kind, path;
        if (fields >> marker >> mode >> owner >> kind >> path && marker == "entry") {
            written[path] = mode + " " + owner + " " + kind;
        }
    }
    ASSERT_TRUE(installed) << output;
    const std::string bundle = "/CoreMediaIO/Plug-Ins/DAL/Lumivar.plugin";
    const std::map<std::string, std::string> expected = {
        {"/", "755 0 d"},
        {"/CoreMediaIO", "755 0 d"},
        {"/CoreMediaIO/Plug-Ins", "755 0 d"},
        {"/CoreMediaIO/Plug-Ins/DAL", "755 0 d"},
        {bundle, "755 0 d"},
        {bundle + "/Contents", "755 0 d"},
        {bundle + "/Contents/Info.plist", "644 0 f"},
        {bundle + "/Contents/Linux", "755 0 d"},
        {bundle + "/Contents/Linux/LumivarPlugin", "755 0 f"},
    };
    EXPECT_EQ(written, expected) << output;
    EXPECT_FALSE(fs::exists(folder_ / "decoy")) << "the environment chose the folder";
}

}  // namespace
}  // namespace lumivar
