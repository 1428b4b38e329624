// The plug-in as a camera service sees it: the built bundle loaded as a host loads it (the
// executable and the DAL factory its Info.plist names), and every call made through its
// interface table. No phones: LUMIVAR_PEERS is empty and libusbmuxd points at a daemon that does
// not exist.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cf_string_array.h"
#include "platform/frameworks/cmio_object.h"
#include "platform/frameworks/cmio_properties.h"
#include "platform/frameworks/format_description.h"
#include "platform/frameworks/stream_clock.h"
#include "platform/system/loadable_library.h"
#include "platform/system/status_line.h"
#include "platform/system/system_log.h"
#include "platform/testing/scoped_environment.h"
#include "plugin/testing/log_recorder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

// Results compared by value below: kNope comes from some slots without work and from a start with
// a null plug-in, kBadObject answers a missing address, object, data or queue pointer, and
// kBadSize a byte count that does not fit the value.
constexpr OSStatus kNope = 0x6E6F7065;
constexpr OSStatus kBadObject = 0x216F626A;
constexpr OSStatus kBadSize = 0x2173697A;

// Copies the string's characters for comparison. CFStringGetCStringPtr lends a pointer or gives
// null, and std::string must not be built from null, so that case becomes the visible text
// "<null>" and fails a comparison instead of crashing.
std::string text(CFStringRef string) {
    const char* bytes = CFStringGetCStringPtr(string, kCFStringEncodingUTF8);
    return bytes == nullptr ? std::string("<null>") : bytes;
}

using lumivar::testing::LogRecorder;

// The type a host asks the factory for: the DAL plug-in type identifier's 16 bytes.
constexpr CFUUIDBytes kDALPlugInType = {0x30, 0x01, 0x0C, 0x1C, 0x93, 0xBF, 0x11, 0xD8,
                                        0x8B, 0x5B, 0x00, 0x0A, 0x95, 0xAF, 0x9C, 0x6A};

// Deleter that lets a unique_ptr<void> own a whole property list tree. Freeing the root frees the
// nodes under it, so only the root may be given to it, and nodes or characters borrowed from the
// tree end with it.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// A string of the property list, empty when node is none or no string.
std::string plistText(plist_t node) {
    uint64_t length = 0;
    // The characters belong to the node, so they are copied with their length before the tree is
    // freed.
    const char* chars = node != nullptr ? plist_get_string_ptr(node, &length) : nullptr;
    return chars != nullptr ? std::string(chars, length) : std::string();
}

// What a host reads from Info.plist: the executable's name and the factory registered first
// for the DAL plug-in type.
struct Registration {
    std::string executable;
    std::string factory;
};

// Parses the file in memory and follows the two dictionaries a host follows: plug-in type to
// factory identifier, then identifier to function name. An absent or unreadable file leaves root
// null, which turns into two empty strings here and into a test failure in loadPlugin.
Registration readRegistration(const fs::path& infoPlist) {
    std::ifstream in(infoPlist, std::ios::binary);
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    plist_t root = nullptr;
    plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    // Owns the tree until the return value has been built, so the borrowed nodes below stay valid
    // while their text is copied.
    const std::unique_ptr<void, PlistFree> owned(root);
    // Lookups in what is not a dictionary or an array give none.
    plist_t ids = plist_dict_get_item(plist_dict_get_item(root, "CFPlugInTypes"),
                                      kCMIOHardwarePlugInTypeIDString);
    // Only the first identifier in the list counts; further factories registered for the same type
    // are not looked at.
    const std::string id = plistText(plist_array_get_item(ids, 0));
    plist_t factories = plist_dict_get_item(root, "CFPlugInFactories");
    // An empty identifier skips the lookup, so the factory name is then empty too instead of being
    // searched for under an empty key.
    return {plistText(plist_dict_get_item(root, "CFBundleExecutable")),
            plistText(id.empty() ? nullptr : plist_dict_get_item(factories, id.c_str()))};
}

// Opens the bundle's executable and calls its DAL factory; the executable stays loaded for the
// rest of the process, as it does in a host. Null, with the reason as a test failure, when the
// bundle cannot be loaded.
CMIOHardwarePlugInRef loadPlugin(const fs::path& bundle) {
    const Registration registration = readRegistration(bundle / "Contents" / "Info.plist");
    auto opened = LoadableLibrary::open(bundle / "Contents" / "Linux" / registration.executable);
    if (!opened) {
        ADD_FAILURE() << "cannot load \"" << registration.executable << "\": " << opened.error();
        return nullptr;
    }
    LoadableLibrary& library = *opened;
    // CFPlugInFactoryFunction is a pointer type, so the pointer is taken off to name the function
    // type that the lookup returns a pointer to.
    auto* factory =
        library.function<std::remove_pointer_t<CFPlugInFactoryFunction>>(registration.factory);
    if (factory == nullptr) {
        ADD_FAILURE() << "the executable exports no factory \"" << registration.factory << "\"";
        return nullptr;
    }
    // The local library object ends with this function, while the interface returned points into
    // the executable. It is marked to stay only once the factory is found, so a failed load does
    // not pin it.
    library.keepLoaded();
    auto plugin = static_cast<CMIOHardwarePlugInRef>(
        factory(kCFAllocatorDefault, reinterpret_cast<CFUUIDRef>(&kDALPlugInType)));
    // An interface reference is a pointer to a pointer to the function table. Both levels are
    // checked, because table() dereferences both without looking.
    if (plugin == nullptr || *plugin == nullptr) {
        ADD_FAILURE() << "factory " << registration.factory << " returned no interface";
        return nullptr;
    }
    return plugin;
}

// Identifiers published by one start-up.
struct Published {
    std::vector<CMIOObjectID> devices;  // owned by the system object
    std::vector<CMIOObjectID> streams;  // owned by a device
};

// Called by the camera framework when objects are published. The refCon is the Published record
// given at registration, and the owner tells the two kinds apart: the system object owns devices,
// anything else is taken as a device that owns streams. Identifiers are appended, so a second
// start-up adds to the lists, and the list of objects that died is ignored.
void hearPublication(void* refCon, CMIOHardwarePlugInRef, CMIOObjectID owner, uint32_t count,
                     const CMIOObjectID* published, uint32_t, const CMIOObjectID*) {
    auto* seen = static_cast<Published*>(refCon);
    auto& list = owner == kCMIOObjectSystemObject ? seen->devices : seen->streams;
    list.insert(list.end(), published, published + count);
}

// Loads and starts the plug-in once and shares it, with its identifiers, among the tests. The
// state of the device and stream therefore carries over from one test to the next: a test that
// changes a property which another one expects at its starting value has to put it back, as the
// device master and the frame rate are.
class PluginBundle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // No phone, on no route. For the process: the loaded plug-in's threads read the
        // environment until it ends.
        environment = new testing::ScopedEnvironment{
            {"LUMIVAR_PEERS", ""}, {"USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent"}};
        // The environment above has to be in place before this load, since the plug-in's own
        // threads read it from then on.
        plugin = loadPlugin(LUMIVAR_PLUGIN_BUNDLE);
        ASSERT_NE(plugin, nullptr) << "bundle not loaded";
        // The handler goes in before the start, because the device and the stream are published
        // during InitializeWithObjectID and their identifiers are read from the record straight
        // afterwards.
        lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin, hearPublication, &published);
        // The host creates the plug-in's own object under the system object and hands its
        // identifier over. The identifiers of the device and the stream are created by the plug-in
        // during the start.
        ASSERT_EQ(CMIOObjectCreate(plugin, kCMIOObjectSystemObject, kCMIOPlugInClassID, &pluginID),
                  noErr);
        ASSERT_EQ(table().InitializeWithObjectID(plugin, pluginID), noErr);
        ASSERT_EQ(published.devices.size(), 1u);
        ASSERT_EQ(published.streams.size(), 1u);
        deviceID = published.devices[0];
        streamID = published.streams[0];
    }

    // Stops a test at once when the bundle did not load, since table() would otherwise dereference
    // a null plugin.
    void SetUp() override { ASSERT_NE(plugin, nullptr); }

    static const CMIOHardwarePlugInInterface& table() { return **plugin; }

    // Reads a property as a host does, in two calls: one for the size, one for the data into a
    // buffer of just that size. For a property that is a CoreFoundation object the bytes are a
    // reference which the caller then owns and must release.
    static std::vector<uint8_t> read(CMIOObjectID object, CMIOObjectPropertySelector selector,
                                     OSStatus* status = nullptr) {
        const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeGlobal, 0};
        uint32_t size = 0;
        EXPECT_EQ(table().ObjectGetPropertyDataSize(plugin, object, &address, 0, nullptr, &size),
                  noErr);
        std::vector<uint8_t> data(size);
        // Starts at a value no property here has as its size, so a call that leaves the count
        // unwritten fails the comparison below.
        uint32_t used = 0xFFFF;
        const OSStatus result = table().ObjectGetPropertyData(plugin, object, &address, 0, nullptr,
                                                              size, &used, data.data());
        if (status != nullptr) {
            *status = result;
        }
        EXPECT_EQ(used, size);
        return data;
    }
    template <class T>
    static T readAs(CMIOObjectID object, CMIOObjectPropertySelector selector) {
        // Reads a plain value. The copy takes the smaller of the two sizes, so a property of an
        // unexpected size is reported by the expectation and never read or written past its end.
        const auto data = read(object, selector);
        T value{};
        EXPECT_EQ(data.size(), sizeof value);
        std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
        return value;
    }
    template <class T>
    static OSStatus write(CMIOObjectID object, CMIOObjectPropertySelector selector, T value,
                          uint32_t size = sizeof(T)) {
        // Passes the address of the value, so for a CoreFoundation object the data is the
        // reference itself, 8 bytes on a 64-bit system. A test can state a size other than
        // sizeof(T) to offer a truncated value.
        const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeGlobal, 0};
        return table().ObjectSetPropertyData(plugin, object, &address, 0, nullptr, size, &value);
    }

    static inline testing::ScopedEnvironment* environment = nullptr;
    static inline CMIOHardwarePlugInRef plugin = nullptr;
    // Filled by hearPublication, which holds its address for the rest of the process. Tests may
    // change its contents, but the record itself has to stay where it is.
    static inline Published published;
    static inline CMIOObjectID pluginID = 0;
    static inline CMIOObjectID deviceID = 0;
    static inline CMIOObjectID streamID = 0;
};

// A host may ask for the interface more than once, so calling the factory again and querying must
// both lead to the one shared reference. The identifier passed to QueryInterface is not compared
// with anything, and a null result pointer is accepted as success.
TEST_F(PluginBundle, EveryFactoryCallAndQueryInterfaceGiveTheSameTable) {
    EXPECT_EQ(loadPlugin(LUMIVAR_PLUGIN_BUNDLE), plugin);

    const CFUUIDBytes anyIdentifier{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    LPVOID queried = nullptr;
    EXPECT_EQ(table().QueryInterface(plugin, anyIdentifier, &queried), 0);
    EXPECT_EQ(queried, plugin);
    EXPECT_EQ(table().QueryInterface(plugin, anyIdentifier, nullptr), 0);

    // Views the table as a plain array of pointers. Word 0 is a reserved field, expected null, and
    // the 23 function slots follow as words 1 to 23. A slot left null would crash the host that
    // calls it.
    const auto* words = reinterpret_cast<void* const*>(*plugin);
    EXPECT_EQ(words[0], nullptr);
    for (int slot = 1; slot <= 23; ++slot) {
        EXPECT_NE(words[slot], nullptr) << "slot " << slot;
    }
}

TEST_F(PluginBundle, OnlyTheFactoryIsExported) {
    // Looks up the executable that the fixture has already loaded, so the symbols tested are those
    // of the running plug-in and not of a second copy.
    const auto found = LoadableLibrary::openLoaded(fs::path(LUMIVAR_PLUGIN_BUNDLE) / "Contents" /
                                                   "Linux" / "LumivarPlugin");
    ASSERT_TRUE(found.has_value()) << found.error();
    const LoadableLibrary* library = &*found;
    // The factory doubles as proof that lookups work here, which gives the null results below
    // their meaning.
    EXPECT_NE(library->symbol("lumivarPluginMain"), nullptr);
    // Mangled names, with the plain form beside them. A name that does not exist gives null as
    // well, so when one of these functions is renamed or changes its signature, its entry has to
    // follow or it checks nothing.
    const char* internal[] = {
        "_ZN7lumivar15pluginInterfaceEv",             // lumivar::pluginInterface()
        "_ZN7lumivar19MacDeviceController6sharedEv",  // the link's controller
        "_ZN7lumivar14objectRegistryEv",              // lumivar::objectRegistry()
    };
    for (const char* name : internal) {
        EXPECT_EQ(library->symbol(name), nullptr) << name;
    }
}

// Some slots exist only because the interface demands them. Each must log its signature with an
// empty message and give a fixed result, with no other effect. Teardown, suspend and resume report
// success, while Initialize, the deck controls and the device commands answer kNope.
TEST_F(PluginBundle, SlotsWithoutWorkLogTheirNameAndGiveTheirFixedResult) {
    // Zeroed, so that a response length written by either command slot shows in the last two
    // checks.
    CMIODeviceAVCCommand avc{};
    CMIODeviceRS422Command rs422{};
    // The lambdas capture nothing and so convert to plain function pointers. The plug-in and its
    // identifiers are static members they can reach, while the two command records are locals and
    // come in as arguments. A long result holds both the reference counts and the status codes.
    const struct {
        const char* function;
        long (*call)(CMIODeviceAVCCommand*, CMIODeviceRS422Command*);
        long result;
    } cases[] = {
        {"AddRef(plugin:)", [](auto, auto) -> long { return table().AddRef(plugin); }, 0},
        {"Release(plugin:)", [](auto, auto) -> long { return table().Release(plugin); }, 0},
        {"Initialize(plugin:)", [](auto, auto) -> long { return table().Initialize(plugin); },
         kNope},
        {"Teardown(plugin:)", [](auto, auto) -> long { return table().Teardown(plugin); }, 0},
        {"ObjectShow(plugin:objectID:)",
         [](auto, auto) -> long {
             // ObjectShow returns nothing, so the 0 is supplied here and only the log line is
             // really tested.
             table().ObjectShow(plugin, deviceID);
             return 0;
         },
         0},
        {"DeviceSuspend(plugin:deviceID:)",
         [](auto, auto) -> long { return table().DeviceSuspend(plugin, deviceID); }, 0},
        {"DeviceResume(plugin:deviceID:)",
         [](auto, auto) -> long { return table().DeviceResume(plugin, deviceID); }, 0},
        {"DeviceProcessAVCCommand(plugin:deviceID:avcCommand:)",
         [](CMIODeviceAVCCommand* command, auto) -> long {
             return table().DeviceProcessAVCCommand(plugin, deviceID, command);
         },
         kNope},
        {"DeviceProcessRS422Command(plugin:deviceID:rs422Command:)",
         [](auto, CMIODeviceRS422Command* command) -> long {
             return table().DeviceProcessRS422Command(plugin, deviceID, command);
         },
         kNope},
        {"StreamDeckPlay(plugin:streamID:)",
         [](auto, auto) -> long { return table().StreamDeckPlay(plugin, streamID); }, kNope},
        {"StreamDeckStop(plugin:streamID:)",
         [](auto, auto) -> long { return table().StreamDeckStop(plugin, streamID); }, kNope},
        {"StreamDeckJog(plugin:streamID:speed:)",
         [](auto, auto) -> long { return table().StreamDeckJog(plugin, streamID, 2); }, kNope},
        {"StreamDeckCueTo(plugin:streamID:requestedTimecode:playOnCue:)",
         [](auto, auto) -> long { return table().StreamDeckCueTo(plugin, streamID, 10.0, 1); },
         kNope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        LogRecorder log;
        // The second call shows that the first left no state behind: the result stays the same and
        // one more line appears.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c.call(&avc, &rs422), c.result);
        }
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string(c.function) + ": ",
                                                         std::string(c.function) + ": "}));
    }
    // The command records are not touched.
    EXPECT_EQ(avc.mResponseUsed, 0u);
    EXPECT_EQ(rs422.mResponseUsed, 0u);
}

// What one property reads as.
struct Text {
    // The characters a string property must hold. The test also requires that the reader receives
    // the only reference to the string.
    const char* value;
};
// The picture size that a format description must carry; its other attributes are not compared.
struct Description {
    int32_t width;
    int32_t height;
};
// The number of elements expected in an array property. The elements themselves are not looked at
// here.
struct ArrayOf {
    CFIndex count;
};
// Carries no value, because a clock can only be checked for its type.
struct Clock {};
using Expected =
    std::variant<Text, uint32_t, int32_t, double, std::vector<double>, Description, ArrayOf, Clock>;

// Names the object a row belongs to. The numeric value also indexes the entries counters, so the
// order has to stay 0, 1, 2.
enum class Which { plugin, device, stream };

// Goes through the properties of all three objects, one row each, checking that the property is
// present, whether it can be set, and what it reads as. The rows give starting values, so this
// test depends on earlier ones leaving the device and stream unchanged.
TEST_F(PluginBundle, TheObjectsAnswerTheirPropertyTables) {
    const struct {
        Which object;
        const char* selector;
        // The alternative held selects how the bytes are read and compared. Integers name their
        // type in the rows, as in uint32_t{1}, because a bare 1 is an int and would be compared as
        // a signed property.
        Expected value;
        bool settable;
    } cases[] = {
        {Which::plugin, "lnam", Text{"LumivarPlugin"}, false},
        {Which::device, "lnam", Text{"Lumivar"}, false},
        {Which::device, "lmak", Text{"Quellbrook"}, false},
        {Which::device, "uid ", Text{"Lumivar"}, false},
        {Which::device, "muid", Text{"Lumivar"}, false},
        {Which::device, "tran", uint32_t{0x76697274}, false},
        {Which::device, "livn", uint32_t{1}, false},
        {Which::device, "goin", uint32_t{1}, false},
        {Which::device, "gone", uint32_t{1}, false},
        {Which::device, "dflt", uint32_t{1}, false},
        {Which::device, "pmac", uint32_t{0}, false},
        {Which::device, "r422", uint32_t{0}, false},
        {Which::device, "oink", int32_t{-1}, false},
        {Which::device, "stm#", uint32_t{0}, false},  // the stream's identifier, filled in below
        {Which::device, "ixna", uint32_t{0}, true},
        {Which::device, "pmnh", int32_t{-1}, true},
        {Which::device, "lcap", ArrayOf{0}, true},
        {Which::stream, "lnam", Text{"Lumivar Stream"}, false},
        {Which::stream, "lmak", Text{"Lumivar"}, false},
        {Which::stream, "term", uint32_t{512}, false},
        {Which::stream, "schn", uint32_t{1}, false},
        {Which::stream, "ltnc", uint32_t{0}, false},
        {Which::stream, "pft ", Description{960, 720}, true},
        {Which::stream, "pfta", ArrayOf{5}, false},
        {Which::stream, "sdir", uint32_t{1}, false},
        {Which::stream, "nfrt", 30.0, true},
        {Which::stream, "nfr#", std::vector<double>{24, 30, 50, 60, 120}, false},
        {Which::stream, "pmcl", Clock{}, false},
    };
    // Turns the row's kind into the identifier that was published during this run.
    const auto idOf = [](Which which) {
        return which == Which::plugin ? pluginID : which == Which::device ? deviceID : streamID;
    };
    size_t entries[3] = {};
    for (const auto& c : cases) {
        // Packs the four characters with the first in the highest byte, so "lnam" becomes
        // 0x6C6E616D. Shorter names are padded with a space, which is part of the selector, as in
        // "uid " and "pft ".
        const CMIOObjectPropertySelector selector =
            static_cast<CMIOObjectPropertySelector>(c.selector[0]) << 24 |
            static_cast<CMIOObjectPropertySelector>(c.selector[1]) << 16 |
            static_cast<CMIOObjectPropertySelector>(c.selector[2]) << 8 |
            static_cast<CMIOObjectPropertySelector>(c.selector[3]);
        SCOPED_TRACE(std::string(c.object == Which::plugin   ? "plug-in "
                                 : c.object == Which::device ? "device "
                                                             : "stream ") +
                     "'" + c.selector + "'");
        ++entries[static_cast<int>(c.object)];
        const CMIOObjectID object = idOf(c.object);
        // Asks with the input scope and element 5, while read() uses the global scope and element
        // 0. The property has to be found in both ways, so an answer may not depend on scope or
        // element.
        const CMIOObjectPropertyAddress address{selector, kCMIODevicePropertyScopeInput, 5};
        EXPECT_TRUE(table().ObjectHasProperty(plugin, object, &address));
        // Neither of the two valid answers, so an unwritten result shows.
        Boolean settable = 2;
        EXPECT_EQ(table().ObjectIsPropertySettable(plugin, object, &address, &settable), noErr);
        EXPECT_EQ(settable, c.settable ? 1 : 0);

        const std::vector<uint8_t> data = read(object, selector);
        // Takes over the reference held in the bytes already read. Each read hands over one
        // reference, so this may run once for a row; a second call would release the object twice.
        const auto reference = [&data] {
            CFTypeRef ref = nullptr;
            EXPECT_EQ(data.size(), sizeof ref);
            std::memcpy(&ref, data.data(), std::min(data.size(), sizeof ref));
            return CFRef<CFTypeRef>::adopt(ref);  // handed over for the reader
        };
        if (const auto* expected = std::get_if<Text>(&c.value)) {
            const auto string = reference();
            EXPECT_EQ(CFGetTypeID(string.get()), CFStringGetTypeID());
            EXPECT_EQ(text(static_cast<CFStringRef>(string.get())), expected->value);
            // A count of 1 means the reader holds the only reference, so the adopted one is
            // released with nothing left over.
            EXPECT_EQ(CFGetRetainCount(string.get()), 1);
        } else if (const auto* number = std::get_if<uint32_t>(&c.value)) {
            // One stream is published, so the list of streams is a single identifier and can be
            // read as one 32-bit number.
            const uint32_t wanted = std::string(c.selector) == "stm#" ? streamID : *number;
            EXPECT_EQ(readAs<uint32_t>(object, selector), wanted);
        } else if (const auto* signedNumber = std::get_if<int32_t>(&c.value)) {
            EXPECT_EQ(readAs<int32_t>(object, selector), *signedNumber);
        } else if (const auto* rate = std::get_if<double>(&c.value)) {
            EXPECT_EQ(readAs<double>(object, selector), *rate);
        } else if (const auto* rates = std::get_if<std::vector<double>>(&c.value)) {
            // Fatal, since the copy below writes data.size() bytes into a vector sized from the
            // expected rates. Five rates of 8 bytes make 40.
            ASSERT_EQ(data.size(), rates->size() * sizeof(double));
            std::vector<double> values(rates->size());
            std::memcpy(values.data(), data.data(), data.size());
            EXPECT_EQ(values, *rates);
        } else if (const auto* size = std::get_if<Description>(&c.value)) {
            const auto description = reference();
            const auto dimensions = CMVideoFormatDescriptionGetDimensions(
                static_cast<CMFormatDescriptionRef>(description.get()));
            EXPECT_EQ(dimensions.width, size->width);
            EXPECT_EQ(dimensions.height, size->height);
        } else if (const auto* array = std::get_if<ArrayOf>(&c.value)) {
            const auto formats = reference();
            // Only the count is compared: five formats for the stream, and no client application
            // before a host has named one.
            EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(formats.get())), array->count);
        } else {
            const auto clock = reference();
            EXPECT_EQ(CFGetTypeID(clock.get()), CMIOStreamClockGetTypeID());
        }
    }
    // Nothing but these entries.
    const struct {
        Which object;
        size_t count;
    } tables[] = {{Which::plugin, 1}, {Which::device, 16}, {Which::stream, 11}};
    for (const auto& t : tables) {
        EXPECT_EQ(entries[static_cast<int>(t.object)], t.count);
        const CMIOObjectPropertyAddress absent{0x61626364, kCMIOObjectPropertyScopeGlobal, 0};
        EXPECT_FALSE(table().ObjectHasProperty(plugin, idOf(t.object), &absent));
    }
    // The device and the stream both name a manufacturer, but the plug-in object does not, so the
    // tables must not be shared between the objects.
    const CMIOObjectPropertyAddress maker{kCMIOObjectPropertyManufacturer, 0, 0};
    EXPECT_FALSE(table().ObjectHasProperty(plugin, pluginID, &maker));
}

TEST_F(PluginBundle, WrittenPropertiesReadBackAndReadOnlyOnesStayAsTheyAre) {
    // A non-zero value is stored as a plain yes, so 7 reads back as 1. The 0 written next restores
    // the starting state.
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyExcludeNonDALAccess, uint32_t{7}), noErr);
    EXPECT_EQ(readAs<uint32_t>(deviceID, kCMIODevicePropertyExcludeNonDALAccess), 1u);
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyExcludeNonDALAccess, uint32_t{0}), noErr);
    EXPECT_EQ(readAs<uint32_t>(deviceID, kCMIODevicePropertyExcludeNonDALAccess), 0u);

    // The device master is kept as written, here 1234. Afterwards -1 is put back, the value the
    // buffer size test expects to find.
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyDeviceMaster, int32_t{1234}), noErr);
    EXPECT_EQ(readAs<int32_t>(deviceID, kCMIODevicePropertyDeviceMaster), 1234);
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyDeviceMaster, int32_t{-1}), noErr);

    // 60 is one of the advertised rates. The stream returns to 30, its starting rate.
    EXPECT_EQ(write(streamID, kCMIOStreamPropertyFrameRate, 60.0), noErr);
    EXPECT_EQ(readAs<double>(streamID, kCMIOStreamPropertyFrameRate), 60.0);
    EXPECT_EQ(write(streamID, kCMIOStreamPropertyFrameRate, 30.0), noErr);

    // Read-only properties: the write succeeds and changes nothing.
    LogRecorder log;
    // noErr tells a host nothing about whether a write took effect, so each write is followed by a
    // read: the hog mode stays at -1 and the stream list still holds the stream.
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyHogMode, int32_t{99}), noErr);
    EXPECT_EQ(readAs<int32_t>(deviceID, kCMIODevicePropertyHogMode), -1);
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyStreams, uint32_t{99}), noErr);
    EXPECT_EQ(readAs<uint32_t>(deviceID, kCMIODevicePropertyStreams), streamID);
    // The recorder started after the settable writes, so it sees just these two writes, each with
    // one line. The reads in between add none.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ObjectSetPropertyData(plugin:objectID:address:"
                                        "qualifiedDataSize:qualifiedData:dataSize:data:): ",
                                        "ObjectSetPropertyData(plugin:objectID:address:"
                                        "qualifiedDataSize:qualifiedData:dataSize:data:): "}));
}

// The host names the camera's consumers with an array of strings; the plug-in keeps its own copy
// (each name once, none empty) and refuses what is no such array, keeping the last list.
TEST_F(PluginBundle, ClientApplicationsAreAnArrayOfNamesTheHostWrites) {
    // Makes owned strings from plain names. The caller keeps the vector as long as it uses the raw
    // references.
    const auto strings = [](const std::vector<std::string>& names) {
        std::vector<CFRef<CFStringRef>> made;
        for (const auto& name : names) {
            made.push_back(CFRef<CFStringRef>::adopt(
                CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8)));
        }
        return made;
    };
    // Builds the array a host would send. The array callbacks retain each element, so the array
    // stays valid after the strings given to it are released, which the calls with temporary
    // strings below rely on.
    const auto arrayOf = [](const std::vector<CFRef<CFStringRef>>& values) {
        std::vector<const void*> raw;
        for (const auto& value : values) {
            raw.push_back(value.get());
        }
        return CFRef<CFArrayRef>::adopt(CFArrayCreate(
            nullptr, raw.data(), static_cast<CFIndex>(raw.size()), &kCFTypeArrayCallBacks));
    };
    const auto readNames = [] {
        const auto data = read(deviceID, kLumivarDevicePropertyClientApplications);
        CFArrayRef ref = nullptr;
        EXPECT_EQ(data.size(), sizeof ref);
        std::memcpy(&ref, data.data(), std::min(data.size(), sizeof ref));
        // The read handed over one reference to the array. The strings inside are only borrowed
        // from it, so their text is copied before the array is released.
        const auto array = CFRef<CFArrayRef>::adopt(ref);
        std::vector<std::string> names;
        for (CFIndex i = 0; i < CFArrayGetCount(array.get()); ++i) {
            names.push_back(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array.get(), i))));
        }
        return names;
    };
    using Names = std::vector<std::string>;

    // Four entries shrink to two: the empty name is dropped and the second "chromium" is a repeat.
    // The first occurrences keep their order.
    const auto consumers = strings({"chromium", "", "gst-launch-1.0", "chromium"});
    const auto list = arrayOf(consumers);
    EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, list.get()), noErr);
    EXPECT_EQ(readNames(), (Names{"chromium", "gst-launch-1.0"}));
    // Still only the test's own reference, so the plug-in did not hold on to the host's array,
    // which the host may release or change after the call.
    EXPECT_EQ(CFGetRetainCount(list.get()), 1);

    // One past the plug-in's bounds: 64 names, 1024 bytes a name.
    const auto tooMany = arrayOf(strings(Names(65, "app")));
    const auto longName = arrayOf(strings({std::string(1025, 'a')}));
    // An array inside an array: the outer value has the right type, so the refusal has to come
    // from checking the type of the element.
    const void* inner = list.get();
    const auto notText =
        CFRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, &inner, 1, &kCFTypeArrayCallBacks));
    const struct {
        const char* name;
        CFArrayRef value;
    } refused[] = {
        {"null", nullptr},
        {"a string, not an array",
         static_cast<CFArrayRef>(static_cast<CFTypeRef>(consumers.front().get()))},
        {"more names than a host can mean", tooMany.get()},
        {"a name too long", longName.get()},
        {"an element that is no string", notText.get()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The data pointer and its size are valid in all five rows, so it is the content that is
        // refused. In the "null" row the data points to a null reference, unlike the null data
        // pointer tested further down.
        EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, c.value),
                  kCMPlatformParamErr);
        // A refused write must not leave part of the new list behind, so the two names accepted
        // before are read again.
        EXPECT_EQ(readNames(), (Names{"chromium", "gst-launch-1.0"}));
    }
    // Half a reference: the same good array is refused for its size, with a different status from
    // the one for bad content.
    EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, list.get(), 4), kBadSize);

    // An empty array is a valid value and clears the list, which is how a host says that no
    // application uses the camera any more.
    const auto none = arrayOf({});
    EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, none.get()), noErr);
    EXPECT_EQ(readNames(), Names{});
}

// An application may come with the path of its icon: a dictionary of "name" and "iconPath" in
// place of the name, read back as written; one that breaks the bounds is refused as a whole.
TEST_F(PluginBundle, ClientApplicationsMayEachCarryAnIconPath) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    // Reads the list back as pairs of name and icon path. Elements are borrowed from the adopted
    // array, so their text is copied while it lives.
    const auto readItems = [] {
        const auto data = read(deviceID, kLumivarDevicePropertyClientApplications);
        CFArrayRef ref = nullptr;
        EXPECT_EQ(data.size(), sizeof ref);
        std::memcpy(&ref, data.data(), std::min(data.size(), sizeof ref));
        const auto array = CFRef<CFArrayRef>::adopt(ref);
        const auto nameKey = stringOf("name");
        const auto iconKey = stringOf("iconPath");
        Items items;
        for (CFIndex i = 0; i < CFArrayGetCount(array.get()); ++i) {
            const auto* element = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array.get(), i));
            // An application without an icon is a plain string, and gets an empty path here to
            // match the form of the written items.
            if (CFGetTypeID(element) == CFStringGetTypeID()) {
                items.emplace_back(text(static_cast<CFStringRef>(element)), "");
                continue;
            }
            const auto dictionary = static_cast<CFDictionaryRef>(element);
            items.emplace_back(
                text(static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, nameKey.get()))),
                text(static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, iconKey.get()))));
        }
        return items;
    };
    // The third item repeats the first in both name and path and is dropped, so two items are read
    // back.
    const Items apps = {{"Video Call", "/usr/share/icons/hicolor/48x48/apps/call.png"},
                        {"gst-launch-1.0", ""},
                        {"Video Call", "/usr/share/icons/hicolor/48x48/apps/call.png"}};
    const auto list = namedPathArrayOf(apps);
    EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, list.get()), noErr);
    EXPECT_EQ(readItems(), (Items{apps[0], apps[1]}));

    // Wraps one dictionary, made from any keys and values, in an array, to form values a correct
    // host would not send.
    const auto dictionaryOf = [](const std::vector<std::pair<std::string, CFTypeRef>>& entries) {
        // Holds the key strings until the dictionary has retained them. The raw pointers are those
        // of the strings and not of the vector's elements, so they survive its growth.
        std::vector<CFRef<CFStringRef>> keys;
        std::vector<const void*> rawKeys;
        std::vector<const void*> values;
        for (const auto& [key, value] : entries) {
            keys.push_back(stringOf(key));
            rawKeys.push_back(keys.back().get());
            values.push_back(value);
        }
        const auto dictionary = CFRef<CFTypeRef>::adopt(CFDictionaryCreate(
            nullptr, rawKeys.data(), values.data(), static_cast<CFIndex>(values.size()),
            &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        return arrayOf({dictionary});
    };
    const auto name = stringOf("Meet");
    // The slash and 4096 letters make 4097 bytes, one above the bound.
    const auto longPath = stringOf("/" + std::string(4096, 'p'));
    const auto noName = dictionaryOf({{"iconPath", name.get()}});
    // The list array stands in as the icon path: an object of a valid kind, but no string.
    const auto iconNoText = dictionaryOf({{"name", name.get()}, {"iconPath", list.get()}});
    const auto iconTooLong = dictionaryOf({{"name", name.get()}, {"iconPath", longPath.get()}});
    const struct {
        const char* name;
        CFArrayRef value;
    } refused[] = {
        {"a dictionary without a name", noName.get()},
        {"an icon path that is no string", iconNoText.get()},
        {"an icon path above 4096 bytes", iconTooLong.get()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, c.value),
                  kCMPlatformParamErr);
        // The list from the accepted write has to survive each refusal, icon path included.
        EXPECT_EQ(readItems(), (Items{apps[0], apps[1]}));
    }
    // The icon path is optional: a dictionary with only a name is accepted and reads back with an
    // empty path. The device keeps "Meet" in its list after this test, so a test that expects an
    // empty list has to run earlier or clear it first.
    const auto nameOnly = dictionaryOf({{"name", name.get()}});
    EXPECT_EQ(write(deviceID, kLumivarDevicePropertyClientApplications, nameOnly.get()), noErr);
    EXPECT_EQ(readItems(), (Items{{"Meet", ""}}));
}

// Checks both directions: a read into too small a buffer and a write of too few bytes each give
// kBadSize and change nothing.
TEST_F(PluginBundle, ACallerBufferTooSmallForTheValueIsRefused) {
    const CMIOObjectPropertyAddress name{kCMIOObjectPropertyName, 0, 0};
    uint8_t data[8];
    // A fill pattern that shows whether the refused read wrote into the buffer. The name is a
    // reference of 8 bytes, and only 4 are offered.
    std::memset(data, 0xAB, sizeof data);
    uint32_t used = 99;
    EXPECT_EQ(table().ObjectGetPropertyData(plugin, deviceID, &name, 0, nullptr, 4, &used, data),
              kBadSize);
    // The count is reset from 99 to 0 even though the call fails, so a host never takes the old
    // number for bytes it received.
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(data[0], 0xAB);

    const int32_t master = 77;
    // Three bytes of a four-byte value. The master must stay at -1 and not become 77 or a mixture
    // of old and new bytes.
    EXPECT_EQ(write(deviceID, kCMIODevicePropertyDeviceMaster, master, 3), kBadSize);
    EXPECT_EQ(readAs<int32_t>(deviceID, kCMIODevicePropertyDeviceMaster), -1);
}

// Fixes the order of the checks by giving calls several bad arguments at once: the log names the
// first one found. A bad address hides an unknown object, and that hides missing data.
TEST_F(PluginBundle, PropertyCallsCheckAddressThenObjectThenData) {
    const CMIOObjectPropertyAddress name{kCMIOObjectPropertyName, 0, 0};
    const CMIOObjectPropertyAddress* const none = nullptr;
    // An identifier that no object in this process is expected to have.
    const CMIOObjectID unknown = 0x7FFFFFF0;
    uint8_t data[8] = {};
    uint32_t size = 0;
    uint32_t used = 0;
    Boolean settable = 0;

    // The arguments the order is about. Slots that take no data ignore the third one.
    struct Call {
        const CMIOObjectPropertyAddress* address;
        CMIOObjectID object;
        void* data;
    };
    const std::string has = "ObjectHasProperty(plugin:objectID:address:): ";
    const std::string isSettable =
        "ObjectIsPropertySettable(plugin:objectID:address:isSettable:): ";
    const std::string getSize =
        "ObjectGetPropertyDataSize(plugin:objectID:address:qualifiedDataSize:qualifiedData:"
        "dataSize:): ";
    const std::string get =
        "ObjectGetPropertyData(plugin:objectID:address:qualifiedDataSize:qualifiedData:dataSize:"
        "dataUsed:data:): ";
    const std::string set =
        "ObjectSetPropertyData(plugin:objectID:address:qualifiedDataSize:qualifiedData:dataSize:"
        "data:): ";
    const struct {
        const char* name;
        // The lambdas capture the locals above by reference and so need std::function, where the
        // capture-free tables use plain function pointers.
        std::function<long(const Call&)> slot;
        Call call;
        long result;
        std::vector<std::string> lines;
    } cases[] = {
        {"has: no address, unknown object",
         [&](const Call& c) -> long {
             // This slot answers yes or no and has no status to return, so a missing address and
             // an unknown object both read as 0 and only the log tells them apart.
             return table().ObjectHasProperty(plugin, c.object, c.address);
         },
         {none, unknown, data},
         0,
         {has + "Address is nil"}},
        {"has: unknown object",
         [&](const Call& c) -> long {
             return table().ObjectHasProperty(plugin, c.object, c.address);
         },
         {&name, unknown, data},
         0,
         {has + "Object not found"}},
        {"settable: no address, unknown object",
         [&](const Call& c) -> long {
             return table().ObjectIsPropertySettable(plugin, c.object, c.address, &settable);
         },
         {none, unknown, data},
         kBadObject,
         {isSettable + "Address is nil"}},
        {"settable: unknown object",
         [&](const Call& c) -> long {
             return table().ObjectIsPropertySettable(plugin, c.object, c.address, &settable);
         },
         {&name, unknown, data},
         kBadObject,
         {isSettable + "Object not found"}},
        {"settable: no out pointer",
         [&](const Call& c) -> long {
             // A missing result pointer is no error: with a good address and object the call
             // succeeds and logs nothing. The size slot below behaves in the same way.
             return table().ObjectIsPropertySettable(plugin, c.object, c.address, nullptr);
         },
         {&name, deviceID, data},
         noErr,
         {}},
        {"size: no address, unknown object",
         [&](const Call& c) -> long {
             return table().ObjectGetPropertyDataSize(plugin, c.object, c.address, 0, nullptr,
                                                      &size);
         },
         {none, unknown, data},
         kBadObject,
         {getSize + "Address is nil"}},
        {"size: unknown object",
         [&](const Call& c) -> long {
             return table().ObjectGetPropertyDataSize(plugin, c.object, c.address, 0, nullptr,
                                                      &size);
         },
         {&name, unknown, data},
         kBadObject,
         {getSize + "Object not found"}},
        {"size: no out pointer",
         [&](const Call& c) -> long {
             return table().ObjectGetPropertyDataSize(plugin, c.object, c.address, 0, nullptr,
                                                      nullptr);
         },
         {&name, deviceID, data},
         noErr,
         {}},
        {"get: no address, unknown object, no data",
         [&](const Call& c) -> long {
             return table().ObjectGetPropertyData(plugin, c.object, c.address, 0, nullptr, 8, &used,
                                                  c.data);
         },
         {none, unknown, nullptr},
         kBadObject,
         {get + "Address is nil"}},
        {"get: unknown object, no data",
         [&](const Call& c) -> long {
             return table().ObjectGetPropertyData(plugin, c.object, c.address, 0, nullptr, 8, &used,
                                                  c.data);
         },
         {&name, unknown, nullptr},
         kBadObject,
         {get + "Object not found"}},
        {"get: no data",
         [&](const Call& c) -> long {
             // The address, the object and the size of 8 are all right for a name, which leaves
             // the null data as the only thing to refuse. It gives kBadObject, the same status as
             // the earlier checks.
             return table().ObjectGetPropertyData(plugin, c.object, c.address, 0, nullptr, 8, &used,
                                                  c.data);
         },
         {&name, deviceID, nullptr},
         kBadObject,
         {get + "data is nil"}},
        {"set: no address, unknown object, no data",
         [&](const Call& c) -> long {
             // Writing logs the bare signature on entry, before any check, so a refused write
             // leaves two lines where the other slots leave one.
             return table().ObjectSetPropertyData(plugin, c.object, c.address, 0, nullptr, 8,
                                                  c.data);
         },
         {none, unknown, nullptr},
         kBadObject,
         {set, set + "Address is nil"}},
        {"set: unknown object, no data",
         [&](const Call& c) -> long {
             return table().ObjectSetPropertyData(plugin, c.object, c.address, 0, nullptr, 8,
                                                  c.data);
         },
         {&name, unknown, nullptr},
         kBadObject,
         {set, set + "Object not found"}},
        {"set: no data",
         [&](const Call& c) -> long {
             return table().ObjectSetPropertyData(plugin, c.object, c.address, 0, nullptr, 8,
                                                  c.data);
         },
         {&name, deviceID, nullptr},
         kBadObject,
         {set, set + "data is nil"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each row, so its lines are those of a single call.
        LogRecorder log;
        EXPECT_EQ(c.slot(c.call), c.result);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

// A selector the object does not have is no failure to the plug-in: the calls give noErr, and the
// zero size, zero count or "not settable" is the only sign of it. The results start at other
// values to show that they are really written.
TEST_F(PluginBundle, AbsentSelectorsAreNoErrorAndLeaveTheDataAlone) {
    const CMIOObjectPropertyAddress absent{0x61626364, 0, 0};
    uint32_t size = 99;
    EXPECT_EQ(table().ObjectGetPropertyDataSize(plugin, streamID, &absent, 0, nullptr, &size),
              noErr);
    EXPECT_EQ(size, 0u);
    uint8_t data[8];
    std::memset(data, 0xAB, sizeof data);
    uint32_t used = 99;
    EXPECT_EQ(table().ObjectGetPropertyData(plugin, streamID, &absent, 0, nullptr, 8, &used, data),
              noErr);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(data[7], 0xAB);
    Boolean settable = 1;
    EXPECT_EQ(table().ObjectIsPropertySettable(plugin, streamID, &absent, &settable), noErr);
    EXPECT_EQ(settable, 0);
    // Writing to an absent property succeeds as well and has no effect a host could see.
    EXPECT_EQ(table().ObjectSetPropertyData(plugin, streamID, &absent, 0, nullptr, 8, data), noErr);
}

// Makes one camera call fail at a time during a start. The rows show the sequence: identifier of
// the device, identifier of the stream, publication of the device, publication of the stream. Both
// identifiers come before any publication, so a failure in either publishes nothing, while a
// failure in the last step leaves the device published.
TEST_F(PluginBundle, StartUpReportsAFailingCameraCallAndKeepsWhatItRegistered) {
    const struct {
        const char* name;
        // Arms one failure with status -50. The forms with a second argument of 1 let one call
        // through and fail the one after, which is how the stream's call is reached past the
        // device's.
        void (*arm)();
        size_t devicesPublished;
        size_t streamsPublished;
    } cases[] = {
        {"device identifier", [] { lumivarTestFailNextObjectCreate(-50); }, 0, 0},
        {"stream identifier", [] { lumivarTestFailObjectCreate(-50, 1); }, 0, 0},
        {"device publication", [] { lumivarTestFailNextObjectsPublishedAndDied(-50); }, 0, 0},
        {"stream publication", [] { lumivarTestFailObjectsPublishedAndDied(-50, 1); }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMIOObjectID anotherPlugin = 0;
        // Each start needs a plug-in object of its own. It is created before the failure is armed,
        // because this creation would otherwise use it up.
        ASSERT_EQ(
            CMIOObjectCreate(plugin, kCMIOObjectSystemObject, kCMIOPlugInClassID, &anotherPlugin),
            noErr);
        // A copy to count from, put back at the end of the row so that objects from these extra
        // starts do not stay in the shared record.
        const Published before = published;
        LogRecorder log;
        c.arm();
        EXPECT_EQ(table().InitializeWithObjectID(plugin, anotherPlugin), -50);
        // Disarms both failures, so that one not reached in this row cannot strike the next row or
        // another test.
        lumivarTestFailNextObjectCreate(noErr);
        lumivarTestFailNextObjectsPublishedAndDied(noErr);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "InitializeWithObjectID(plugin:objectID:): ",
                                   "InitializeWithObjectID(plugin:objectID:): error: -50"}));
        // Growth is compared instead of totals, since the record already holds the device and
        // stream of the fixture's own start.
        EXPECT_EQ(published.devices.size(), before.devices.size() + c.devicesPublished);
        EXPECT_EQ(published.streams.size(), before.streams.size() + c.streamsPublished);
        // The new plug-in object is registered all the same.
        const CMIOObjectPropertyAddress name{kCMIOObjectPropertyName, 0, 0};
        EXPECT_TRUE(table().ObjectHasProperty(plugin, anotherPlugin, &name));
        published = before;
    }
    // A null plug-in is turned away before anything is registered, so identifier 12345 stays
    // unknown afterwards.
    EXPECT_EQ(table().InitializeWithObjectID(nullptr, 12345), kNope);
    const CMIOObjectPropertyAddress name{kCMIOObjectPropertyName, 0, 0};
    EXPECT_FALSE(table().ObjectHasProperty(plugin, 12345, &name));
}

// Covers the calls a host makes to receive pictures: start, stop and fetching the queue. With no
// phone the queue stays empty, so its identity, its capacity and the refusals are what can be
// checked.
TEST_F(PluginBundle, StreamsStartStopAndHandOutOneQueue) {
    const StatusLineCapture printed;
    EXPECT_EQ(table().DeviceStartStream(plugin, deviceID, streamID), noErr);
    EXPECT_EQ(table().DeviceStopStream(plugin, deviceID, streamID), noErr);
    // Starting prints the one status line; stopping prints none.
    EXPECT_EQ(printed.lines(), std::vector<std::string>{"Start"});

    CMSimpleQueueRef first = nullptr;
    CMSimpleQueueRef second = nullptr;
    // Each copy gives the caller a reference of its own to the same queue, so both are released
    // below although the pointers are equal.
    ASSERT_EQ(table().StreamCopyBufferQueue(plugin, streamID, nullptr, nullptr, &first), noErr);
    ASSERT_EQ(table().StreamCopyBufferQueue(plugin, streamID, nullptr, nullptr, &second), noErr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(CMSimpleQueueGetCapacity(first), 15);
    EXPECT_EQ(CMSimpleQueueGetCount(first), 0);
    CFRelease(first);
    CFRelease(second);
    EXPECT_GE(CFGetRetainCount(first), 1);  // the stream keeps its own

    const std::string queueSlot =
        "StreamCopyBufferQueue(plugin:streamID:queueAlteredProc:queueAlteredRefCon:queueOut:): ";
    const std::string start = "DeviceStartStream(plugin:deviceID:streamID:): ";
    const std::string stop = "DeviceStopStream(plugin:deviceID:streamID:): ";
    // A stream call given the identifier of another kind of object is refused like one with an
    // unknown identifier. Each refusal logs the signature first and then the reason.
    const struct {
        const char* name;
        long (*call)();
        std::vector<std::string> lines;
    } refused[] = {
        {"start with the device's identifier",
         [] { return long{table().DeviceStartStream(plugin, deviceID, deviceID)}; },
         {start, start + "no stream"}},
        {"stop with an unknown identifier",
         [] { return long{table().DeviceStopStream(plugin, deviceID, 0x7FFFFFF0)}; },
         {stop, stop + "no stream"}},
        {"queue of the device",
         [] {
             CMSimpleQueueRef queue = nullptr;
             return long{table().StreamCopyBufferQueue(plugin, deviceID, nullptr, nullptr, &queue)};
         },
         {queueSlot, queueSlot + "no stream"}},
        {"queue without an out pointer, before the identifier is looked at",
         [] {
             // Both the identifier and the pointer are bad here. The log names the missing
             // pointer, which shows that it is checked first.
             return long{
                 table().StreamCopyBufferQueue(plugin, 0x7FFFFFF0, nullptr, nullptr, nullptr)};
         },
         {queueSlot, queueSlot + "no queueOut"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        // The status is the same in all four rows, so the log line is what tells the reasons
        // apart.
        EXPECT_EQ(c.call(), kBadObject);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

}  // namespace
}  // namespace lumivar
