/*
 * Starts plug-ins for a command and then runs its periodic status output. Loading and starting are
 * separate steps, and a plug-in that fails either one costs a complaint, not the whole start. The
 * status loop first waits, then takes a turn, then prints, so nothing is shown before the first
 * interval has passed. Its wait doubles as the check for a stop signal.
 */
#include "tools/camera/command_common.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/system/process_signals.h"
#include "platform/system/standard_streams.h"

namespace lumivar {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to timeout for a stop signal.
bool stopSignalled(Clock::duration timeout) {
    // Rounded up: the last fraction of a millisecond before the deadline must be waited for, not
    // spun through with a status line each time.
    return waitForStopSignal(std::chrono::ceil<std::chrono::milliseconds>(timeout)).has_value();
}

// No duration means no deadline. The seconds are a double, so 2.5 needs the explicit cast to the
// clock's whole ticks before it can be added to a time point.
std::optional<Clock::time_point> deadlineOf(const CameraOptions& options, Clock::time_point begin) {
    if (!options.durationSeconds) {
        return std::nullopt;
    }
    return begin + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(*options.durationSeconds));
}

}  // namespace

void complain(const std::string& message) {
    std::fprintf(stderr, "lumivar-camera: %s\n", message.c_str());
}

std::vector<std::unique_ptr<PluginHost>> startPlugins(const CameraOptions& options,
                                                      ExecutableImage image) {
    // From the system's folder only what root alone could have written is loaded.
    const PluginScan scan = loadPlugins(pluginDirectory(options.pluginDirectory),
                                        requiredPluginOwner(options.pluginDirectory), image);
    for (const BundleError& error : scan.errors) {
        complain("skipped " + error.bundlePath.string() + ": " + error.message);
    }
    std::vector<std::unique_ptr<PluginHost>> hosts;
    for (const LoadedPlugin& plugin : scan.plugins) {
        auto started = PluginHost::start(plugin);
        if (!started) {
            complain("skipped " + plugin.bundlePath.string() + ": " + started.error());
            continue;
        }
        hosts.push_back(std::move(started).value());
    }
    // Still returns normally: the caller learns of the failure from the empty list and has to
    // check for it.
    if (hosts.empty()) {
        complain("no plug-in could be loaded from " +
                 pluginDirectory(options.pluginDirectory).string());
    }
    return hosts;
}
void showStatus(const CameraOptions& options, FILE* report,
                const std::function<StatusTurn()>& turn) {
    const bool terminal = isTerminal(report);
    const Clock::duration interval =
        terminal ? Clock::duration(std::chrono::milliseconds(250)) : std::chrono::seconds(1);
    const std::optional<Clock::time_point> deadline = deadlineOf(options, Clock::now());
    bool statusShown = false;
    for (;;) {
        Clock::duration wait = interval;
        if (deadline) {
            // Cuts the last wait short. With a duration of 2.5 s and turns each second, the waits
            // are about 1, 1 and 0.5 s, and the loop ends after the third without another turn.
            wait = std::min(wait, *deadline - Clock::now());
        }
        if (stopSignalled(wait) || (deadline && Clock::now() >= *deadline)) {
            break;
        }
        const StatusTurn shown = turn();
        // A turn that ends the loop is not printed: its notes and status are discarded.
        if (!shown.goOn) {
            break;
        }
        if (options.quiet) {
            continue;
        }
        // On a terminal the cursor rests at the end of the previous status line, so the first note
        // needs a newline in front. Each note ends its own line, so those after it do not.
        bool midLine = terminal && statusShown;
        for (const std::string& note : shown.notes) {
            std::fprintf(report, midLine ? "\n%s\n" : "%s\n", note.c_str());
            midLine = false;
        }
        std::fprintf(report, terminal ? "\r%s" : "%s\n", shown.status.c_str());
        std::fflush(report);
        statusShown = true;
    }
    // The status line on a terminal has no newline of its own; this one keeps later output from
    // running into it.
    if (terminal && statusShown) {
        std::fputc('\n', report);
    }
}

}  // namespace lumivar
