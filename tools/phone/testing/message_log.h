// Tests: the simulator's message log (--log, SimulatorConfig::logFile) read back: one JSON
// message a line, each with its "type", its "time" and, for most types, its "payload".
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumivar::phone::testing {

// The logged messages of this type, oldest first; lines that are not JSON objects are skipped
// (the simulator may be writing the last one).
[[nodiscard]] inline std::vector<nlohmann::json> loggedMessages(const std::filesystem::path& log,
                                                                unsigned type) {
    std::vector<nlohmann::json> messages;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_object() && message.value("type", 0u) == type) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

// The payloads of those messages that carry one.
[[nodiscard]] inline std::vector<nlohmann::json> loggedPayloads(const std::filesystem::path& log,
                                                                unsigned type) {
    std::vector<nlohmann::json> payloads;
    for (auto& message : loggedMessages(log, type)) {
        if (message.contains("payload")) {
            payloads.push_back(std::move(message["payload"]));
        }
    }
    return payloads;
}

}  // namespace lumivar::phone::testing
