#include "tools/phone/model/message_log.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace lumivar::phone {

namespace {

// The parser recurses once per level; text nested deeper than this (which no record is) is
// logged by its size rather than parsed, so a peer cannot exhaust the stack.
constexpr int maxLoggedDepth = 64;

bool nestsWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

Expected<std::unique_ptr<MessageLog>> MessageLog::open(const std::string& path) {
    std::ofstream file(path, std::ios::app);
    if (!file) {
        return Unexpected("cannot open the log file " + path);
    }
    return std::unique_ptr<MessageLog>(new MessageLog(std::move(file)));
}

void MessageLog::record(const std::string& phone, uint64_t connection, uint32_t type,
                        std::span<const uint8_t> payload) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    file_ << formatLogLine(now, phone, connection, type, payload) << '\n';
    file_.flush();
}

std::string formatLogLine(double time, const std::string& phone, uint64_t connection, uint32_t type,
                          std::span<const uint8_t> payload) {
    nlohmann::json line = {
        {"time", time}, {"phone", phone}, {"connection", connection}, {"type", type}};
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    nlohmann::json parsed;
    if (nestsWithin(text, maxLoggedDepth)) {
        parsed = nlohmann::json::parse(text, nullptr, false);
    } else {
        parsed = nlohmann::json::value_t::discarded;
    }
    if (parsed.is_discarded()) {
        line["size"] = payload.size();
    } else {
        line["payload"] = std::move(parsed);
    }
    // Invalid UTF-8 in a peer's strings is replaced rather than thrown on.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumivar::phone
