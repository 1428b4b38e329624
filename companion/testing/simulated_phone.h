// Tests: a simulated phone on loopback TCP (small pictures, so that its video costs little), and
// the messages of a type it received, read from its message log.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/phone/phone_simulator.h"
#include "tools/phone/testing/message_log.h"

namespace lumivar::testing {

class SimulatedPhone {
  public:
    SimulatedPhone(const std::filesystem::path& folder, const std::string& name)
        : log_(folder / "phone.log") {
        phone::SimulatorConfig config;
        config.tcpPort = 0;
        config.name = name;
        config.logFile = log_.string();
        config.maxResolution = {320, 180};
        auto started = phone::PhoneSimulator::start(config);
        if (!started) {
            throw std::runtime_error("simulator: " + started.error());
        }
        simulator_ = std::move(started).value();
        endpoint_ = "127.0.0.1:" + std::to_string(simulator_->tcpPort());
    }
    // Where a link reaches it ("127.0.0.1:PORT").
    [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

    // The payloads of the messages of this type it received, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> received(unsigned type) const {
        return phone::testing::loggedPayloads(log_, type);
    }

  private:
    std::filesystem::path log_;
    std::unique_ptr<phone::PhoneSimulator> simulator_;
    std::string endpoint_;
};

}  // namespace lumivar::testing
