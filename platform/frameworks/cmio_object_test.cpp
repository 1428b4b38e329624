#include "platform/frameworks/cmio_object.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// A plug-in reference as a host holds one: the address of a cell pointing at a table.
struct FakePlugIn {
    CMIOHardwarePlugInInterface table{};
    CMIOHardwarePlugInInterface* cell = &table;
    CMIOHardwarePlugInRef ref() { return &cell; }
};

struct Publication {
    void* refCon;
    CMIOHardwarePlugInRef plugin;
    CMIOObjectID owner;
    std::vector<CMIOObjectID> published;
    std::vector<CMIOObjectID> dead;
};

std::vector<Publication>& heard() {
    static std::vector<Publication> calls;
    return calls;
}

void recordPublication(void* refCon, CMIOHardwarePlugInRef plugin, CMIOObjectID owner,
                       uint32_t numberPublished, const CMIOObjectID* published, uint32_t numberDead,
                       const CMIOObjectID* dead) {
    heard().push_back({refCon, plugin, owner,
                       std::vector<CMIOObjectID>(published, published + numberPublished),
                       std::vector<CMIOObjectID>(dead, dead + numberDead)});
}

class CMIOObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { heard().clear(); }
    void TearDown() override {
        lumivarTestFailObjectCreate(noErr, 0);
        lumivarTestFailObjectsPublishedAndDied(noErr, 0);
        lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin.ref(), nullptr, nullptr);
        lumivarCMIOSetObjectsPublishedAndDiedHandler(other.ref(), nullptr, nullptr);
        lumivarCMIOSetObjectsPublishedAndDiedHandler(nullptr, nullptr, nullptr);
    }

    CMIOObjectID create(FakePlugIn& owner, CMIOObjectID parent, CMIOClassID classID) {
        CMIOObjectID id = 0;
        EXPECT_EQ(CMIOObjectCreate(owner.ref(), parent, classID, &id), noErr);
        return id;
    }

    LumivarCMIOObjectInfo info(CMIOObjectID id) {
        LumivarCMIOObjectInfo result{};
        EXPECT_EQ(lumivarCMIOObjectGetInfo(id, &result), noErr);
        return result;
    }

    FakePlugIn plugin;
    FakePlugIn other;
};

TEST_F(CMIOObjectTest, IdentifiersAreUniqueAndRecordClassOwnerAndPlugIn) {
    const CMIOObjectID device = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    const CMIOObjectID stream = create(plugin, device, kCMIOStreamClassID);
    const CMIOObjectID foreign = create(other, kCMIOObjectSystemObject, kCMIOPlugInClassID);

    const std::set<CMIOObjectID> distinct{device, stream, foreign};
    EXPECT_EQ(distinct.size(), 3u);
    for (CMIOObjectID id : distinct) {
        EXPECT_NE(id, kCMIOObjectUnknown);
        EXPECT_NE(id, kCMIOObjectSystemObject);
    }
    const LumivarCMIOObjectInfo streamInfo = info(stream);
    EXPECT_EQ(streamInfo.plugin, plugin.ref());
    EXPECT_EQ(streamInfo.owningObjectID, device);
    EXPECT_EQ(streamInfo.classID, static_cast<CMIOClassID>(kCMIOStreamClassID));
    EXPECT_FALSE(streamInfo.published);
    EXPECT_EQ(info(foreign).plugin, other.ref());
    EXPECT_EQ(info(device).owningObjectID, static_cast<CMIOObjectID>(kCMIOObjectSystemObject));
}

TEST_F(CMIOObjectTest, CreateRejectsBadArgumentsAndLeavesTheOutputAlone) {
    struct Case {
        const char* name;
        bool nullPlugIn;
        CMIOObjectID owner;
        bool nullOut;
        OSStatus expected;
    };
    const Case cases[] = {
        {"no plug-in", true, kCMIOObjectSystemObject, false, kCMPlatformParamErr},
        {"no output", false, kCMIOObjectSystemObject, true, kCMPlatformParamErr},
        {"unknown owner", false, 0x7FFFFFF0, false, kCMIOHardwareBadObjectError},
        {"owner 0", false, kCMIOObjectUnknown, false, kCMIOHardwareBadObjectError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMIOObjectID id = 77;
        EXPECT_EQ(CMIOObjectCreate(c.nullPlugIn ? nullptr : plugin.ref(), c.owner,
                                   kCMIODeviceClassID, c.nullOut ? nullptr : &id),
                  c.expected);
        EXPECT_EQ(id, 77u);
    }
    LumivarCMIOObjectInfo unused{};
    EXPECT_EQ(lumivarCMIOObjectGetInfo(0x7FFFFFF0, &unused), kCMIOHardwareBadObjectError);
}

TEST_F(CMIOObjectTest, PublicationsReachThePlugInsHandlerAndAreRecorded) {
    int context = 0;
    lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin.ref(), recordPublication, &context);
    const CMIOObjectID device = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    const CMIOObjectID stream = create(plugin, device, kCMIOStreamClassID);

    ASSERT_EQ(
        CMIOObjectsPublishedAndDied(plugin.ref(), kCMIOObjectSystemObject, 1, &device, 0, nullptr),
        noErr);
    ASSERT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), device, 1, &stream, 0, nullptr), noErr);
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_EQ(heard()[0].refCon, &context);
    EXPECT_EQ(heard()[0].plugin, plugin.ref());
    EXPECT_EQ(heard()[0].owner, static_cast<CMIOObjectID>(kCMIOObjectSystemObject));
    EXPECT_EQ(heard()[0].published, std::vector<CMIOObjectID>{device});
    EXPECT_EQ(heard()[1].owner, device);
    EXPECT_EQ(heard()[1].published, std::vector<CMIOObjectID>{stream});
    EXPECT_TRUE(info(device).published);
    EXPECT_TRUE(info(stream).published);

    ASSERT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), device, 0, nullptr, 1, &stream), noErr);
    ASSERT_EQ(heard().size(), 3u);
    EXPECT_EQ(heard()[2].dead, std::vector<CMIOObjectID>{stream});
    EXPECT_FALSE(info(stream).published);
    EXPECT_TRUE(info(stream).dead);
}

TEST_F(CMIOObjectTest, TheProcessWideHandlerHearsPlugInsWithoutOneOfTheirOwn) {
    int own = 0;
    int shared = 0;
    lumivarCMIOSetObjectsPublishedAndDiedHandler(nullptr, recordPublication, &shared);
    lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin.ref(), recordPublication, &own);
    const CMIOObjectID mine = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    const CMIOObjectID theirs = create(other, kCMIOObjectSystemObject, kCMIODeviceClassID);

    EXPECT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), 1, 1, &mine, 0, nullptr), noErr);
    EXPECT_EQ(CMIOObjectsPublishedAndDied(other.ref(), 1, 1, &theirs, 0, nullptr), noErr);
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_EQ(heard()[0].refCon, &own);
    EXPECT_EQ(heard()[1].refCon, &shared);
    EXPECT_EQ(heard()[1].plugin, other.ref());

    lumivarCMIOSetObjectsPublishedAndDiedHandler(nullptr, nullptr, nullptr);
    EXPECT_EQ(CMIOObjectsPublishedAndDied(other.ref(), 1, 0, nullptr, 1, &theirs), noErr);
    EXPECT_EQ(heard().size(), 2u);
}

TEST_F(CMIOObjectTest, PublicationsThatNameBadObjectsRecordNothingAndTellNobody) {
    lumivarCMIOSetObjectsPublishedAndDiedHandler(nullptr, recordPublication, nullptr);
    const CMIOObjectID device = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    const CMIOObjectID foreign = create(other, kCMIOObjectSystemObject, kCMIODeviceClassID);
    const CMIOObjectID gone = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    ASSERT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), 1, 0, nullptr, 1, &gone), noErr);
    heard().clear();

    const CMIOObjectID unknown = 0x7FFFFFF0;
    const CMIOObjectID deviceAndForeign[] = {device, foreign};
    const CMIOObjectID deviceAndUnknown[] = {device, unknown};
    struct Case {
        const char* name;
        bool nullPlugIn;
        CMIOObjectID owner;
        uint32_t publishedCount;
        const CMIOObjectID* published;
        uint32_t deadCount;
        const CMIOObjectID* dead;
        OSStatus expected;
    };
    const Case cases[] = {
        {"no plug-in", true, 1, 1, &device, 0, nullptr, kCMPlatformParamErr},
        {"count without list", false, 1, 1, nullptr, 0, nullptr, kCMPlatformParamErr},
        {"dead count without list", false, 1, 0, nullptr, 2, nullptr, kCMPlatformParamErr},
        {"unknown owner", false, unknown, 1, &device, 0, nullptr, kCMIOHardwareBadObjectError},
        {"another plug-in's object", false, 1, 2, deviceAndForeign, 0, nullptr,
         kCMIOHardwareBadObjectError},
        {"unknown object among good ones", false, 1, 2, deviceAndUnknown, 0, nullptr,
         kCMIOHardwareBadObjectError},
        {"unknown dead object", false, 1, 1, &device, 1, &unknown, kCMIOHardwareBadObjectError},
        {"object already dead", false, 1, 1, &gone, 0, nullptr, kCMIOHardwareBadObjectError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMIOObjectsPublishedAndDied(c.nullPlugIn ? nullptr : plugin.ref(), c.owner,
                                              c.publishedCount, c.published, c.deadCount, c.dead),
                  c.expected);
        EXPECT_FALSE(info(device).published);
        EXPECT_TRUE(heard().empty());
    }
}

TEST_F(CMIOObjectTest, FailureHooksFailTheChosenCallOnceWithTheGivenStatus) {
    lumivarCMIOSetObjectsPublishedAndDiedHandler(nullptr, recordPublication, nullptr);
    lumivarTestFailObjectCreate(kCMPlatformParamErr, 1);
    const CMIOObjectID first = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    CMIOObjectID second = 5;
    EXPECT_EQ(CMIOObjectCreate(plugin.ref(), first, kCMIOStreamClassID, &second),
              kCMPlatformParamErr);
    EXPECT_EQ(second, 5u);
    const CMIOObjectID third = create(plugin, first, kCMIOStreamClassID);
    EXPECT_NE(third, first);

    // An argument error does not use up the hook.
    lumivarTestFailNextObjectCreate(kCMIOHardwareIllegalOperationError);
    EXPECT_EQ(CMIOObjectCreate(nullptr, 1, kCMIODeviceClassID, &second), kCMPlatformParamErr);
    EXPECT_EQ(CMIOObjectCreate(plugin.ref(), 1, kCMIODeviceClassID, &second),
              kCMIOHardwareIllegalOperationError);

    lumivarTestFailNextObjectCreate(kCMIOHardwareIllegalOperationError);
    lumivarTestFailNextObjectCreate(noErr);
    EXPECT_EQ(CMIOObjectCreate(plugin.ref(), 1, kCMIODeviceClassID, &second), noErr);

    lumivarTestFailNextObjectsPublishedAndDied(kCMIOHardwareBadObjectError);
    EXPECT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), 1, 1, &first, 0, nullptr),
              kCMIOHardwareBadObjectError);
    EXPECT_FALSE(info(first).published);
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), 1, 1, &first, 0, nullptr), noErr);
    EXPECT_EQ(heard().size(), 1u);
}

// A host that answers a publication by looking at the objects or by changing its handler must
// not hang the publishing thread.
struct ReentrantHost {
    FakePlugIn* plugin;
    CMIOObjectID madeInside = 0;
    int calls = 0;
};

void reenter(void* refCon, CMIOHardwarePlugInRef plugin, CMIOObjectID owner, uint32_t,
             const CMIOObjectID* published, uint32_t, const CMIOObjectID*) {
    auto* host = static_cast<ReentrantHost*>(refCon);
    ++host->calls;
    LumivarCMIOObjectInfo info{};
    EXPECT_EQ(lumivarCMIOObjectGetInfo(published[0], &info), noErr);
    EXPECT_TRUE(info.published);
    EXPECT_EQ(CMIOObjectCreate(plugin, owner, kCMIOStreamClassID, &host->madeInside), noErr);
    lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin, nullptr, nullptr);
}

TEST_F(CMIOObjectTest, AHandlerMayCallBackIntoTheObjectSystem) {
    ReentrantHost host{&plugin};
    lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin.ref(), reenter, &host);
    const CMIOObjectID device = create(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID);
    EXPECT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), 1, 1, &device, 0, nullptr), noErr);
    EXPECT_EQ(CMIOObjectsPublishedAndDied(plugin.ref(), 1, 1, &device, 0, nullptr), noErr);
    EXPECT_EQ(host.calls, 1);
    EXPECT_NE(host.madeInside, 0u);
}

}  // namespace
