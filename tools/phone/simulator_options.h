// The command line of lumivar-phone: parsing into a simulator configuration, and the help text
// that describes the simulator, every option and every command.
#pragma once

#include <string>
#include <vector>

#include "tools/phone/phone_simulator.h"

namespace lumivar::phone {

struct ParsedOptions {
    SimulatorConfig config;
    bool help = false;
    std::string error;  // empty when the line was understood
};

[[nodiscard]] ParsedOptions parseOptions(const std::vector<std::string>& arguments);
[[nodiscard]] std::string usageText();

}  // namespace lumivar::phone
