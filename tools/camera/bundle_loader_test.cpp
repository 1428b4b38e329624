/*
 * Builds small plug-in bundles on disk and checks how the loader treats them, then checks which
 * folder and owner are chosen and loads the project's own built bundle. infoPlist writes a
 * property list from PlistParts, whose defaults describe a good bundle, so a test changes only the
 * piece it is about. BundleDir puts that list beside a copy of the fixture plug-in, a text file or
 * no executable. Errors are matched by part of their message, and several tests also require it to
 * be a single line.
 */
#include "tools/camera/bundle_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/effective_user.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

// The text form of the same 16 bytes that loadBundle hands to a factory (30 01 0C 1C, 93 BF, 11 D8
// and so on); the two must stay equal.
constexpr const char* kDALType = "30010C1C-93BF-11D8-8B5B-000A95AF9C6A";
constexpr const char* kFactoryId = "526D88E2-2432-4E94-AD6A-E434694718F1";

// An Info.plist naming executable and registering factoryName for the DAL type; the pieces can
// be left out or bent one at a time.
struct PlistParts {
    // Matches the default executableName of makeBundle; if only one of them changed, the good
    // bundles would name a file that is not there.
    std::string executable = "Fixture";
    std::string factoryName = "fixturePluginMain";
    std::string registeredType = kDALType;
    // The id listed under the plug-in type, kept apart from factoryId, the key in the factory
    // table, so that a test can break the link between them.
    std::string registeredFactoryId = kFactoryId;
    std::string factoryId = kFactoryId;
    bool withExecutableKey = true;
};

// The registration takes two steps: CFPlugInTypes maps the type to a factory id, and
// CFPlugInFactories maps that id to a function name. The parts go in without XML escaping, so a
// test can pass a character reference through to the parser.
std::string infoPlist(const PlistParts& p) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>CFBundleIdentifier</key><string>com.example.fixture</string>\n"
        "<key>CFBundleVersion</key><string>1.2.3</string>\n";
    if (p.withExecutableKey) {
        text += "<key>CFBundleExecutable</key><string>" + p.executable + "</string>\n";
    }
    text += "<key>CFPlugInFactories</key><dict><key>" + p.factoryId + "</key><string>" +
            p.factoryName + "</string></dict>\n";
    text += "<key>CFPlugInTypes</key><dict><key>" + p.registeredType + "</key><array><string>" +
            p.registeredFactoryId + "</string></array></dict>\n";
    return text + "</dict></plist>\n";
}

// garbage is a file that exists but cannot be opened as a library; none leaves Contents/Linux
// empty. The two fail at different steps.
enum class Executable { fixture, garbage, none };

class BundleDir : public ::testing::Test {
  protected:
    // Makes root/<name>.plugin; a null plist leaves Info.plist out.
    fs::path makeBundle(const std::string& name, const std::string* plist, Executable executable,
                        const std::string& executableName = "Fixture") {
        const fs::path bundle = root_ / (name + ".plugin");
        fs::create_directories(bundle / "Contents" / "Linux");
        // A null plist and an empty one are different cases: the first makes no file, the second a
        // file of zero bytes.
        if (plist != nullptr) {
            std::ofstream(bundle / "Contents" / "Info.plist") << *plist;
        }
        const fs::path target = bundle / "Contents" / "Linux" / executableName;
        if (executable == Executable::fixture) {
            // copy_file throws when the target exists, so a test needs a new bundle name for each
            // fixture it makes.
            fs::copy_file(LUMIVAR_FIXTURE_PLUGIN, target);
        } else if (executable == Executable::garbage) {
            std::ofstream(target) << "this is not a shared object";
        }
        return bundle;
    }

    // Declared before root_, which is initialised from it; members are initialised in the order of
    // their declaration.
    const testing::TemporaryFolder temporary_{"lumivar-bundles"};
    const fs::path root_ = temporary_.path();
};

TEST_F(BundleDir, MalformedBundlesGiveOneClearErrorEach) {
    PlistParts noExecutableKey;
    noExecutableKey.withExecutableKey = false;
    PlistParts escaping;
    escaping.executable = "../../Fixture";
    PlistParts otherType;
    otherType.registeredType = "00000000-0000-0000-0000-000000000000";
    PlistParts unknownFactoryId;
    // A well-formed id that the factory table has no entry for, so the type's registration leads
    // to no function name.
    unknownFactoryId.registeredFactoryId = "11111111-2222-3333-4444-555555555555";
    PlistParts notExported;
    // The property list is in order here, so this fails only after the executable has been opened
    // and searched for the name.
    notExported.factoryName = "noSuchFactory";
    PlistParts nullFactory;
    nullFactory.factoryName = "fixtureNullFactory";
    PlistParts notASymbol;
    notASymbol.factoryName = "fixture PluginMain";

    struct Case {
        const char* name;
        std::optional<std::string> plist;
        Executable executable;
        const char* expected;  // part of the message
    };
    // The cases run from the property list through the executable to the factory, so the expected
    // text shows how far loading got. Only in the last one does a factory run.
    const Case cases[] = {
        {"missing Info.plist", std::nullopt, Executable::fixture,
         "cannot read Contents/Info.plist"},
        {"Info.plist not a property list", "hello", Executable::fixture,
         "not a property list dictionary"},
        {"Info.plist an array", "<plist version=\"1.0\"><array/></plist>", Executable::fixture,
         "not a property list dictionary"},
        {"empty Info.plist", "", Executable::fixture, "not a property list dictionary"},
        {"no executable key", infoPlist(noExecutableKey), Executable::fixture,
         "no CFBundleExecutable"},
        {"executable outside the bundle", infoPlist(escaping), Executable::fixture,
         "not a plain file name"},
        {"no DAL registration", infoPlist(otherType), Executable::fixture,
         "registers no factory for the DAL plug-in type"},
        {"registered factory id unknown", infoPlist(unknownFactoryId), Executable::fixture,
         "registers no factory for the DAL plug-in type"},
        {"factory name not a C name", infoPlist(notASymbol), Executable::fixture,
         "registers no factory for the DAL plug-in type"},
        {"executable missing", infoPlist({}), Executable::none,
         "executable Contents/Linux/Fixture is missing"},
        {"executable not a shared object", infoPlist({}), Executable::garbage,
         "cannot load Contents/Linux/Fixture"},
        {"factory not exported", infoPlist(notExported), Executable::fixture,
         "exports no DAL factory (noSuchFactory)"},
        {"factory returns nothing", infoPlist(nullFactory), Executable::fixture,
         "factory fixtureNullFactory returned no interface"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bundle = makeBundle("case" + std::to_string(index++),
                                           c.plist ? &*c.plist : nullptr, c.executable);
        // No owner is passed, so the ownership check is left out and each message comes from the
        // bundle's contents alone.
        const BundleLoadResult result = loadBundle(bundle);
        const auto* error = std::get_if<BundleError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->bundlePath, bundle);
        EXPECT_NE(error->message.find(c.expected), std::string::npos) << error->message;
        EXPECT_EQ(error->message.find('\n'), std::string::npos);
    }
}

// An error may quote the name it refuses, and a raw newline in it would break the rule that
// BundleError::message is one line. Only the missing newline is required, not the wording.
TEST_F(BundleDir, ControlCharactersInTheExecutableNameStayOutOfTheErrorLine) {
    PlistParts parts;
    parts.executable = "a/b&#10;c";  // a newline, as XML writes it
    const std::string plist = infoPlist(parts);
    const auto result = loadBundle(makeBundle("control", &plist, Executable::none));
    const auto* error = std::get_if<BundleError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message.find('\n'), std::string::npos) << error->message;
}

TEST_F(BundleDir, WellFormedBundleLoadsWithUuidKeysInAnyCase) {
    PlistParts parts;
    // The type and the factory table's key are in lower case while registeredFactoryId stays in
    // upper case. Both the search for the type and the step from id to function name must
    // therefore ignore case.
    parts.registeredType = "30010c1c-93bf-11d8-8b5b-000a95af9c6a";
    parts.factoryId = "526d88e2-2432-4e94-ad6a-e434694718f1";
    const std::string plist = infoPlist(parts);
    const fs::path bundle = makeBundle("good", &plist, Executable::fixture);

    const BundleLoadResult result = loadBundle(bundle);
    const auto* plugin = std::get_if<LoadedPlugin>(&result);
    ASSERT_NE(plugin, nullptr) << std::get<BundleError>(result).message;
    EXPECT_EQ(plugin->identifier, "com.example.fixture");
    EXPECT_EQ(plugin->version, "1.2.3");
    EXPECT_EQ(plugin->factoryName, "fixturePluginMain");
    ASSERT_NE(plugin->interface, nullptr);
    const CMIOHardwarePlugInInterface* table = *plugin->interface;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->_reserved, nullptr);
    // Starts as a non-null value, so the null found afterwards shows that QueryInterface itself
    // cleared it on refusing.
    LPVOID out = &out;
    EXPECT_EQ(table->QueryInterface(plugin->interface, REFIID{}, &out),
              kCMIOHardwareIllegalOperationError);
    EXPECT_EQ(out, nullptr);
}

TEST_F(BundleDir, ScanLoadsTheGoodBundlesAndReportsTheBadOnes) {
    const std::string good = infoPlist({});
    // Made first but sorted second, after a-broken: the failure ahead of it must not stop the
    // scan.
    makeBundle("b-good", &good, Executable::fixture);
    makeBundle("a-broken", nullptr, Executable::fixture);
    fs::create_directories(root_ / "not-a-bundle" / "Contents");
    // This has the extension but is no folder, and not-a-bundle is a folder without the extension.
    // Neither counts as a bundle, so they add nothing to the plug-ins or to the errors.
    std::ofstream(root_ / "file.plugin") << "a file, not a folder";

    const PluginScan scan = loadPlugins(root_);
    ASSERT_EQ(scan.plugins.size(), 1u);
    EXPECT_EQ(scan.plugins[0].bundlePath.filename(), "b-good.plugin");
    ASSERT_EQ(scan.errors.size(), 1u);
    EXPECT_EQ(scan.errors[0].bundlePath.filename(), "a-broken.plugin");

    // A folder that does not exist is reported as one error, so a mistyped path does not pass for
    // a folder without plug-ins.
    const PluginScan missing = loadPlugins(root_ / "nowhere");
    EXPECT_TRUE(missing.plugins.empty());
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0].message, "no such plug-in directory");

    // A bundle path given directly is a scan of that bundle alone.
    EXPECT_EQ(loadPlugins(root_ / "b-good.plugin").plugins.size(), 1u);
}

// A system-like folder (its owner given): a bundle that another user could have written is
// skipped with its reason, before its executable is opened; the user's own folder (no owner) is
// loaded as it is.
TEST_F(BundleDir, FromTheSystemFolderOnlyBundlesNobodyElseCouldWriteAreLoaded) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& bundle)> change;
        // Whether loadPlugins gets an owner; without one neither the folder nor the bundle is
        // checked for who could write it.
        bool system;
        const char* skipped;  // part of the reason; null: loaded
    };
    std::vector<Case> cases = {
        {"nobody else could write it", [](const fs::path&, const fs::path&) {}, true, nullptr},
        {"the folder writable by the group",
         [](const fs::path& root, const fs::path&) {
             // The folder itself fails here, so the one error is about it and no bundle inside is
             // looked at.
             fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
         },
         true, "the plug-in folder is writable by group or others"},
        {"the executable writable by others",
         [](const fs::path&, const fs::path& bundle) {
             fs::permissions(bundle / "Contents/Linux/Fixture", fs::perms::others_write,
                             fs::perm_options::add);
         },
         true, "Contents/Linux/Fixture is writable by group or others"},
        {"Contents/Linux a link",
         [](const fs::path& root, const fs::path& bundle) {
             // The executable can still be reached through the link, so the link alone is the
             // reason for refusing. The folder moved to lacks the .plugin extension and is not
             // scanned as a bundle.
             fs::rename(bundle / "Contents/Linux", root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", bundle / "Contents/Linux");
         },
         true, "Contents/Linux is a link"},
        {"a user's own folder writable by the group",
         [](const fs::path& root, const fs::path&) {
             // The same change as in the second case, but without an owner, so the bundle loads.
             fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
         },
         false, nullptr},
    };
    // Giving a file to another user takes administrator rights, so this case joins the table only
    // in a run that has them.
    if (hasAdministratorRights()) {
        cases.push_back({"Info.plist of another user",
                         [](const fs::path&, const fs::path& bundle) {
                             testing::ChildProcess chown(
                                 "chown", {"65534", (bundle / "Contents/Info.plist").string()});
                             // ASSERT returns from the lambda only; the checks after the change
                             // still run for this case.
                             ASSERT_EQ(chown.wait(std::chrono::seconds(30)), 0);
                         },
                         true, "Contents/Info.plist is owned by user 65534, not root"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since changed permissions and moved folders would otherwise
        // carry over to the next.
        const testing::TemporaryFolder temporary("lumivar-system-bundles");
        const fs::path root = temporary / "DAL";
        fs::create_directories(root);
        const std::string plist = infoPlist({});
        const fs::path bundle = root / "good.plugin";
        fs::create_directories(bundle / "Contents" / "Linux");
        std::ofstream(bundle / "Contents" / "Info.plist") << plist;
        fs::copy_file(LUMIVAR_FIXTURE_PLUGIN, bundle / "Contents/Linux/Fixture");
        c.change(root, bundle);

        // The running user takes root's place as the owner: the test's files belong to that user,
        // so the ownership check can pass without administrator rights.
        const PluginScan scan =
            loadPlugins(root, c.system ? std::optional(effectiveUserId()) : std::nullopt);

        if (c.skipped == nullptr) {
            // The operands streamed after an expectation are evaluated only when it fails, so
            // errors[0] on the next line is not touched while the list is empty.
            EXPECT_EQ(scan.plugins.size(), 1u);
            EXPECT_TRUE(scan.errors.empty()) << scan.errors[0].message;
            continue;
        }
        EXPECT_TRUE(scan.plugins.empty());
        // Fatal, because the lines below index the first error.
        ASSERT_EQ(scan.errors.size(), 1u);
        EXPECT_NE(scan.errors[0].message.find(c.skipped), std::string::npos)
            << scan.errors[0].message;
        EXPECT_EQ(scan.errors[0].message.find('\n'), std::string::npos);
    }
}

TEST(PluginDirectory, FlagBeatsEnvironmentBeatsSystemDirectory) {
    struct Case {
        const char* name;
        std::optional<std::string> flag;
        const char* environment;  // null: unset
        const char* expected;
        std::optional<uint32_t> owner;  // root for the system's folder alone
    };
    // An empty variable must give the same as an unset one, folder and owner alike. Wherever the
    // flag or the variable names the folder, no owner is required.
    const Case cases[] = {
        {"nothing given", std::nullopt, nullptr, kDefaultPluginDirectory, 0u},
        {"environment", std::nullopt, "/env/dir", "/env/dir", std::nullopt},
        {"empty environment", std::nullopt, "", kDefaultPluginDirectory, 0u},
        {"flag over environment", std::string("/flag/dir"), "/env/dir", "/flag/dir", std::nullopt},
        {"flag", std::string("/flag/dir"), nullptr, "/flag/dir", std::nullopt},
    };
    testing::ScopedEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.assign(kPluginPathVariable, c.environment);
        // Both functions are asked under the same flag and environment, which holds them to one
        // idea of when the folder is the system's.
        EXPECT_EQ(pluginDirectory(c.flag), fs::path(c.expected));
        EXPECT_EQ(requiredPluginOwner(c.flag), c.owner);
    }
}

TEST(BuiltPluginBundle, LoadsAndItsFactoryReturnsATableWithAReservedNullWord) {
    const fs::path bundle = fs::path(LUMIVAR_BUILT_PLUGIN_DIR) / "LumivarPlugin.plugin";
    // Skipped instead of failed, so the other tests can run in a tree where the bundle has not
    // been built.
    if (!fs::exists(bundle)) {
        GTEST_SKIP() << "the plug-in bundle is not built in this tree: " << bundle;
    }
    const BundleLoadResult result = loadBundle(bundle);
    const auto* plugin = std::get_if<LoadedPlugin>(&result);
    ASSERT_NE(plugin, nullptr) << std::get<BundleError>(result).message;
    // These values come from the built bundle's own Info.plist and must be changed along with it.
    EXPECT_EQ(plugin->identifier, "com.Quellbrook.Lumivar.Plugin");
    EXPECT_EQ(plugin->factoryName, "lumivarPluginMain");
    EXPECT_EQ((*plugin->interface)->_reserved, nullptr);
    // Only the presence of the entry is checked; it is not called, so the plug-in is loaded here
    // but not initialised through it.
    EXPECT_NE((*plugin->interface)->InitializeWithObjectID, nullptr);
}

}  // namespace
}  // namespace lumivar
