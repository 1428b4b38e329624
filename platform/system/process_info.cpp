#include "platform/system/process_info.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// /proc/PID/stat is a few hundred bytes; anything longer is not a stat line.
constexpr std::size_t maxStatLength = 4096;

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(maxStatLength, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

template <class Number>
bool parseNumber(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> splitSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \n", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

void copyName(std::string_view name, char* out, std::size_t size) {
    const std::size_t length = std::min(name.size(), size - 1);
    std::memcpy(out, name.data(), length);
    out[length] = '\0';
}

// "pid (comm) state ppid pgrp session tty_nr tpgid flags ... priority nice ...". The command name
// may hold spaces and parentheses of its own, so it ends at the last ')'.
bool readStat(int pid, proc_bsdinfo& info) {
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) {
        return false;
    }
    const std::size_t open = text->find('(');
    const std::size_t close = text->rfind(')');
    if (open == std::string::npos || open == 0 || close == std::string::npos || close < open) {
        return false;
    }
    const std::string_view line(*text);
    const auto fields = splitSpaces(line.substr(close + 1));
    // Fields after the name: 0 state, 1 ppid, 2 pgrp, 4 tty_nr, 5 tpgid, 16 nice.
    if (fields.size() < 17 || fields[0].size() != 1) {
        return false;
    }
    int statPid = 0;
    int ppid = 0;
    int pgrp = 0;
    int tty = 0;
    int tpgid = 0;
    long nice = 0;
    const std::string_view pidText = line.substr(0, line.find_last_not_of(' ', open - 1) + 1);
    if (!parseNumber(pidText, statPid) || statPid != pid || !parseNumber(fields[1], ppid) ||
        !parseNumber(fields[2], pgrp) || !parseNumber(fields[4], tty) ||
        !parseNumber(fields[5], tpgid) || !parseNumber(fields[16], nice)) {
        return false;
    }
    const std::string_view comm = line.substr(open + 1, close - open - 1);
    info.pbi_status = static_cast<uint8_t>(fields[0][0]);
    info.pbi_pid = static_cast<uint32_t>(statPid);
    info.pbi_ppid = static_cast<uint32_t>(ppid);
    info.pbi_pgid = static_cast<uint32_t>(pgrp);
    info.e_tdev = static_cast<uint32_t>(tty);
    // No controlling terminal reads as -1; stored as the same 32 bits.
    info.e_tpgid = static_cast<uint32_t>(tpgid);
    info.pbi_nice = static_cast<int32_t>(nice);
    copyName(comm, info.pbi_comm, sizeof info.pbi_comm);
    copyName(comm, info.pbi_name, sizeof info.pbi_name);
    return true;
}

// "Uid:\treal\teffective\tsaved\tfilesystem" and the same for Gid.
bool readIds(const std::vector<std::string_view>& words, uint32_t& real, uint32_t& effective,
             uint32_t& saved) {
    return words.size() >= 4 && parseNumber(words[1], real) && parseNumber(words[2], effective) &&
           parseNumber(words[3], saved);
}

bool readStatus(int pid, proc_bsdinfo& info) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    if (!file) {
        return false;
    }
    bool haveUid = false;
    bool haveGid = false;
    std::string line;
    while (std::getline(file, line) && !(haveUid && haveGid)) {
        for (char& c : line) {
            if (c == '\t') {
                c = ' ';
            }
        }
        const auto words = splitSpaces(line);
        if (words.empty()) {
            continue;
        }
        if (words[0] == "Uid:") {
            haveUid = readIds(words, info.pbi_ruid, info.pbi_uid, info.pbi_svuid);
        } else if (words[0] == "Gid:") {
            haveGid = readIds(words, info.pbi_rgid, info.pbi_gid, info.pbi_svgid);
        }
    }
    return haveUid && haveGid;
}

}  // namespace

int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize) {
    try {
        if (flavor != PROC_PIDTBSDINFO || arg != 0 || buffer == nullptr || pid <= 0 ||
            buffersize < static_cast<int>(sizeof(proc_bsdinfo))) {
            return 0;
        }
        proc_bsdinfo info{};
        if (!readStat(pid, info) || !readStatus(pid, info)) {
            return 0;
        }
        std::memcpy(buffer, &info, sizeof info);
        return static_cast<int>(sizeof info);
    } catch (...) {
        return 0;
    }
}
