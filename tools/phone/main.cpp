// lumivar-phone: the phone simulator as a program. Options set it up (see --help); commands
// come on standard input; SIGINT, SIGTERM and "quit" stop it cleanly.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/broken_pipe.h"
#include "platform/system/process_signals.h"
#include "platform/system/standard_streams.h"
#include "tools/phone/phone_simulator.h"
#include "tools/phone/simulator_options.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using lumivar::phone::PhoneSimulator;

// How long the command reader and the main loop wait before they look whether to stop.
constexpr std::chrono::milliseconds kTick{200};

// Reads command lines from standard input until told to stop, end of input, or "quit". Waits
// with a timeout so that it never holds up shutdown.
void readCommands(PhoneSimulator& simulator, std::atomic<bool>& stopping,
                  std::atomic<bool>& quitRequested) {
    std::string pending;
    while (!stopping) {
        const std::optional<std::string> chunk = lumivar::readStandardInput(kTick);
        if (!chunk) {
            return;  // no more commands; keep running until a signal
        }
        pending += *chunk;
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const auto result = simulator.command(line);
            std::cout << result.reply << std::flush;
            if (result.quit) {
                quitRequested = true;
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed =
        lumivar::phone::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << lumivar::phone::usageText();
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "lumivar-phone: " << parsed.error << '\n';
        return 2;
    }

    // libx264 prints a summary for every stream it closes; keep standard error for errors.
    av_log_set_level(AV_LOG_ERROR);

    // SIGINT and SIGTERM are kept for the wait below, on whichever thread they arrive.
    if (!lumivar::catchStopSignals()) {
        std::cerr << "lumivar-phone: cannot install the signal handlers\n";
        return 1;
    }
    // A computer that goes away mid-write must not kill the simulator.
    lumivar::ignoreBrokenPipeSignal();

    auto started = PhoneSimulator::start(parsed.config);
    if (!started) {
        std::cerr << "lumivar-phone: " << started.error() << '\n';
        return 1;
    }
    const std::unique_ptr<PhoneSimulator> simulator = std::move(started).value();
    if (parsed.config.tcpPort) {
        std::cout << "listening 127.0.0.1:" << simulator->tcpPort() << std::endl;
    }
    if (!parsed.config.usbmuxdPath.empty()) {
        std::cout << "usbmuxd " << parsed.config.usbmuxdPath << std::endl;
    }

    std::atomic<bool> stopping{false};
    std::atomic<bool> quitRequested{false};
    std::thread commands([&] { readCommands(*simulator, stopping, quitRequested); });
    while (!quitRequested) {
        if (const std::optional<int> caught = lumivar::waitForStopSignal(kTick)) {
            std::cout << "stopping on signal " << *caught << std::endl;
            break;
        }
    }
    stopping = true;
    commands.join();
    simulator->stop();
    return 0;
}
