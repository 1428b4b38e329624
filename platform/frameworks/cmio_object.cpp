#include "platform/frameworks/cmio_object.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace {

struct ObjectRecord {
    CMIOHardwarePlugInRef plugin;
    CMIOObjectID owner;
    CMIOClassID classID;
    bool published = false;
    bool dead = false;
};

// A test hook: fails one call after a number of calls that would have succeeded.
struct FailureHook {
    OSStatus status = noErr;
    uint32_t callsLeft = 0;

    void arm(OSStatus failWith, uint32_t afterCalls) {
        status = failWith;
        callsLeft = afterCalls;
    }
    // The status the current call must fail with, or noErr.
    OSStatus take() {
        if (status == noErr) {
            return noErr;
        }
        if (callsLeft > 0) {
            --callsLeft;
            return noErr;
        }
        const OSStatus result = status;
        status = noErr;
        return result;
    }
};

struct ObjectTable {
    std::mutex mutex;
    std::unordered_map<CMIOObjectID, ObjectRecord> objects;
    CMIOObjectID next = kCMIOObjectSystemObject + 1;
    FailureHook createHook;
    FailureHook publishHook;

    bool ownerKnown(CMIOObjectID owner) const {
        return owner == kCMIOObjectSystemObject || objects.count(owner) != 0;
    }
};

struct Handler {
    LumivarCMIOObjectsPublishedAndDiedProc proc = nullptr;
    void* refCon = nullptr;
};

// Calls run under this recursive mutex, so a handler that was replaced is never called after the
// replacing call returned, and a handler may still call back into the object system.
struct HandlerTable {
    std::recursive_mutex mutex;
    std::map<CMIOHardwarePlugInRef, Handler> handlers;  // key nullptr: the process-wide one
};

// Both live for the whole process (never destroyed), so plug-ins may publish while it exits.
ObjectTable& objectTable() {
    static auto* table = new ObjectTable;
    return *table;
}
HandlerTable& handlerTable() {
    static auto* table = new HandlerTable;
    return *table;
}

bool listValid(uint32_t count, const CMIOObjectID* list) {
    return count == 0 || list != nullptr;
}

// Every listed object exists, belongs to plugin and is still alive.
bool allOwnedAndAlive(const ObjectTable& table, CMIOHardwarePlugInRef plugin, uint32_t count,
                      const CMIOObjectID* list) {
    for (uint32_t i = 0; i < count; ++i) {
        auto it = table.objects.find(list[i]);
        if (it == table.objects.end() || it->second.plugin != plugin || it->second.dead) {
            return false;
        }
    }
    return true;
}

void notifyHost(CMIOHardwarePlugInRef plugin, CMIOObjectID owner, uint32_t numberPublished,
                const CMIOObjectID* published, uint32_t numberDead, const CMIOObjectID* dead) {
    auto& table = handlerTable();
    std::lock_guard lock(table.mutex);
    auto it = table.handlers.find(plugin);
    if (it == table.handlers.end()) {
        it = table.handlers.find(nullptr);
    }
    if (it == table.handlers.end()) {
        return;
    }
    const Handler handler = it->second;
    handler.proc(handler.refCon, plugin, owner, numberPublished, published, numberDead, dead);
}

}  // namespace

OSStatus CMIOObjectCreate(CMIOHardwarePlugInRef plugin, CMIOObjectID owningObjectID,
                          CMIOClassID classID, CMIOObjectID* objectOut) {
    if (plugin == nullptr || objectOut == nullptr) {
        return kCMPlatformParamErr;
    }
    try {
        auto& table = objectTable();
        std::lock_guard lock(table.mutex);
        if (!table.ownerKnown(owningObjectID)) {
            return kCMIOHardwareBadObjectError;
        }
        if (table.next == kCMIOObjectUnknown) {
            return kCMIOHardwareIllegalOperationError;  // every identifier has been handed out
        }
        if (const OSStatus injected = table.createHook.take(); injected != noErr) {
            return injected;
        }
        const CMIOObjectID id = table.next;
        table.objects.emplace(id, ObjectRecord{plugin, owningObjectID, classID});
        ++table.next;
        *objectOut = id;
        return noErr;
    } catch (...) {
        return kCMIOHardwareUnspecifiedError;
    }
}

OSStatus CMIOObjectsPublishedAndDied(CMIOHardwarePlugInRef plugin, CMIOObjectID owningObjectID,
                                     uint32_t numberPublishedCMIOObjects,
                                     const CMIOObjectID* publishedCMIOObjects,
                                     uint32_t numberDeadCMIOObjects,
                                     const CMIOObjectID* deadCMIOObjects) {
    if (plugin == nullptr || !listValid(numberPublishedCMIOObjects, publishedCMIOObjects) ||
        !listValid(numberDeadCMIOObjects, deadCMIOObjects)) {
        return kCMPlatformParamErr;
    }
    try {
        {
            auto& table = objectTable();
            std::lock_guard lock(table.mutex);
            if (!table.ownerKnown(owningObjectID) ||
                !allOwnedAndAlive(table, plugin, numberPublishedCMIOObjects,
                                  publishedCMIOObjects) ||
                !allOwnedAndAlive(table, plugin, numberDeadCMIOObjects, deadCMIOObjects)) {
                return kCMIOHardwareBadObjectError;
            }
            if (const OSStatus injected = table.publishHook.take(); injected != noErr) {
                return injected;
            }
            for (uint32_t i = 0; i < numberPublishedCMIOObjects; ++i) {
                table.objects.at(publishedCMIOObjects[i]).published = true;
            }
            for (uint32_t i = 0; i < numberDeadCMIOObjects; ++i) {
                auto& record = table.objects.at(deadCMIOObjects[i]);
                record.published = false;
                record.dead = true;
            }
        }
        notifyHost(plugin, owningObjectID, numberPublishedCMIOObjects, publishedCMIOObjects,
                   numberDeadCMIOObjects, deadCMIOObjects);
        return noErr;
    } catch (...) {
        // Only a throwing host handler gets here; what was recorded stays recorded.
        return kCMIOHardwareUnspecifiedError;
    }
}

void lumivarCMIOSetObjectsPublishedAndDiedHandler(CMIOHardwarePlugInRef plugin,
                                                  LumivarCMIOObjectsPublishedAndDiedProc proc,
                                                  void* refCon) {
    try {
        auto& table = handlerTable();
        std::lock_guard lock(table.mutex);
        if (proc == nullptr) {
            table.handlers.erase(plugin);
            return;
        }
        table.handlers[plugin] = Handler{proc, refCon};
    } catch (...) {
        // Out of memory: the handler stays as it was.
    }
}

OSStatus lumivarCMIOObjectGetInfo(CMIOObjectID objectID, LumivarCMIOObjectInfo* infoOut) {
    if (infoOut == nullptr) {
        return kCMPlatformParamErr;
    }
    auto& table = objectTable();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(objectID);
    if (it == table.objects.end()) {
        return kCMIOHardwareBadObjectError;
    }
    const ObjectRecord& record = it->second;
    *infoOut = LumivarCMIOObjectInfo{record.plugin, record.owner, record.classID, record.published,
                                     record.dead};
    return noErr;
}

void lumivarTestFailObjectCreate(OSStatus status, uint32_t afterCalls) {
    auto& table = objectTable();
    std::lock_guard lock(table.mutex);
    table.createHook.arm(status, afterCalls);
}

void lumivarTestFailObjectsPublishedAndDied(OSStatus status, uint32_t afterCalls) {
    auto& table = objectTable();
    std::lock_guard lock(table.mutex);
    table.publishHook.arm(status, afterCalls);
}

void lumivarTestFailNextObjectCreate(OSStatus status) {
    lumivarTestFailObjectCreate(status, 0);
}

void lumivarTestFailNextObjectsPublishedAndDied(OSStatus status) {
    lumivarTestFailObjectsPublishedAndDied(status, 0);
}
