// pluginLog: the plug-in's one log function. Every line is a debug entry of the unified log under
// our subsystem (kLogSubsystem) and category "plugin", showing the calling operation's
// signature text, then the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivar {

inline constexpr std::string_view kPluginLogCategory = "plugin";

// Writes "<function>: <message>"; an empty message shows as the function followed by ": ".
// Never throws.
void pluginLog(std::string_view message, std::string_view function) noexcept;

// A status as the error lines show it: signed decimal.
[[nodiscard]] std::string statusText(int32_t status);

}  // namespace lumivar
