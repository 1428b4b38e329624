#include "platform/frameworks/internal/constant_string.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/frameworks/internal/cf_objects.h"

namespace lumivar::platform {

CFStringRef constantString(const char* text) {
    // Leaked on purpose: constants must outlive every static destructor that may still use them.
    static auto* mutex = new std::mutex;
    static auto* table = new std::map<std::string, OpaqueCFString*, std::less<>>;
    std::lock_guard lock(*mutex);
    auto it = table->find(text);
    if (it == table->end()) {
        it = table->emplace(text, new OpaqueCFString(text, true)).first;
    }
    return toRef<CFStringRef>(it->second);
}

}  // namespace lumivar::platform
