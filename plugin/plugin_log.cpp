#include "plugin/plugin_log.h"

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"
#include "platform/system/log.h"
#include "platform/system/logger.h"

namespace lumivar {
namespace {

os_log_t pluginLogObject() {
    // Function-local statics are made once even when several threads ask at once.
    static const os_log_t log =
        os_log_create(std::string(kLogSubsystem).c_str(), std::string(kPluginLogCategory).c_str());
    return log;
}

CFRef<CFStringRef> makeString(std::string_view text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

}  // namespace

void pluginLog(std::string_view message, std::string_view function) noexcept {
    try {
        const auto functionText = makeString(function);
        const auto messageText = makeString(message);
        os_log_with_type(pluginLogObject(), OS_LOG_TYPE_DEBUG, "%{PUBLIC}@: %{PUBLIC}@",
                         functionText.get(), messageText.get());
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

std::string statusText(int32_t status) {
    return std::to_string(status);
}

}  // namespace lumivar
