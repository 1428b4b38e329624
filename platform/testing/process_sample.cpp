/*
 * Reads a process's CPU time and resident memory from its text entries under /proc. The stat line
 * must parse as far as stime or there is no sample; the status file is then searched for the
 * memory line, and a sample without that line keeps 0 there.
 */
#include "platform/testing/process_sample.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lumivar::testing {

std::optional<ProcessSample> sampleProcess(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) {
        return std::nullopt;
    }
    // The command name may hold spaces and parentheses; the fields start after its last ')'.
    const size_t close = stat.rfind(')');
    // Parsing starts two past the parenthesis, after the space: in "7 (a) b) S 1" the last ')' is
    // at index 7, so the fields start at index 9 with S.
    if (close == std::string::npos || close + 2 > stat.size()) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    int number = 3;
    for (; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            utime = std::strtoull(field.c_str(), nullptr, 10);
        } else if (number == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    // Only a successful read of field 15 leaves number at 16; a shorter line stops the loop
    // earlier.
    if (number <= 15) {
        return std::nullopt;
    }
    ProcessSample sample;
    // Both times count clock ticks: at 100 ticks a second, 250 + 50 gives 3.0 seconds.
    sample.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            sample.residentKiB = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return sample;
}

std::optional<ProcessSample> sampleThisProcess() {
    return sampleProcess(::getpid());
}

}  // namespace lumivar::testing
