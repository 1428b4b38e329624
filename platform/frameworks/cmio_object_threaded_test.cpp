#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/frameworks/cmio_object.h"

namespace {

std::atomic<int> publicationsHeard{0};

void countPublication(void*, CMIOHardwarePlugInRef, CMIOObjectID, uint32_t numberPublished,
                      const CMIOObjectID*, uint32_t, const CMIOObjectID*) {
    publicationsHeard.fetch_add(static_cast<int>(numberPublished));
}

// The camera service may create and publish from several threads at once.
TEST(CMIOObjectThreads, ConcurrentCreatorsGetDistinctIdentifiersAndEveryPublicationIsHeard) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    CMIOHardwarePlugInInterface table{};
    CMIOHardwarePlugInInterface* cell = &table;
    CMIOHardwarePlugInRef plugin = &cell;
    lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin, countPublication, nullptr);

    std::vector<std::vector<CMIOObjectID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                CMIOObjectID id = 0;
                ASSERT_EQ(
                    CMIOObjectCreate(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID, &id),
                    noErr);
                ASSERT_EQ(CMIOObjectsPublishedAndDied(plugin, kCMIOObjectSystemObject, 1, &id, 0,
                                                      nullptr),
                          noErr);
                made[t].push_back(id);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    lumivarCMIOSetObjectsPublishedAndDiedHandler(plugin, nullptr, nullptr);

    std::set<CMIOObjectID> distinct;
    for (const auto& ids : made) {
        distinct.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(publicationsHeard.load(), kThreads * kPerThread);
}

}  // namespace
