// lumivar-phone: the phone simulator as a program. Options set it up (see --help); commands
// come on standard input; SIGINT, SIGTERM and "quit" stop it cleanly.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/phone/phone_simulator.h"
#include "tools/phone/simulator_options.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using lumivar::phone::PhoneSimulator;

// Reads command lines from standard input until told to stop, end of input, or "quit". Polls
// with a timeout so that it never holds up shutdown.
void readCommands(PhoneSimulator& simulator, std::atomic<bool>& stopping,
                  std::atomic<bool>& quitRequested) {
    std::string pending;
    char chunk[4096];
    while (!stopping) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 200);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            if (ready < 0) {
                return;
            }
            continue;
        }
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
            return;  // no more commands; keep running until a signal
        }
        pending.append(chunk, static_cast<size_t>(count));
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

    // Signals are taken by sigtimedwait below rather than by a handler; every thread started
    // from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A computer that goes away mid-write must not kill the simulator.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto simulator = PhoneSimulator::start(parsed.config, error);
    if (!simulator) {
        std::cerr << "lumivar-phone: " << error << '\n';
        return 1;
    }
    if (parsed.config.tcpPort) {
        std::cout << "listening 127.0.0.1:" << simulator->tcpPort() << std::endl;
    }
    if (!parsed.config.usbmuxdPath.empty()) {
        std::cout << "usbmuxd " << parsed.config.usbmuxdPath << std::endl;
    }

    std::atomic<bool> stopping{false};
    std::atomic<bool> quitRequested{false};
    std::thread commands([&] { readCommands(*simulator, stopping, quitRequested); });
    const timespec tick{0, 200 * 1000 * 1000};
    while (!quitRequested) {
        const int caught = sigtimedwait(&signals, nullptr, &tick);
        if (caught == SIGINT || caught == SIGTERM) {
            std::cout << "stopping on signal " << caught << std::endl;
            break;
        }
    }
    stopping = true;
    commands.join();
    simulator->stop();
    return 0;
}
