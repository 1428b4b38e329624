#include "tools/camera/serve/serve_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/system/camera_portal.h"
#include "platform/system/process_signals.h"
#include "tools/camera/bundle_loader.h"
#include "tools/camera/command_common.h"
#include "tools/camera/pipewire/pipewire_cameras.h"
#include "tools/camera/serve/camera_service.h"
#include "tools/camera/serve/plugin_folder_snapshot.h"
#include "tools/camera/serve/serve_report.h"

namespace lumivar {
namespace {

using Clock = std::chrono::steady_clock;

// How often the service looks at its plug-in folder for a new installation.
constexpr auto kPluginFolderCheck = std::chrono::seconds(2);

// Serves until the duration ends or a stop signal comes, with the status line unless quiet. When
// the plug-in folder holds other bundles than were loaded, and has held them for one look (an
// installation in progress is let finish), the service loads its plug-ins again; the nodes stay,
// so that a call goes on through the update.
void watchService(const CameraOptions& options, CameraService& service,
                  const CameraService::Reload& reload) {
    const std::filesystem::path folder = pluginDirectory(options.pluginDirectory);
    const Clock::time_point begin = Clock::now();
    PluginFolderSnapshot loaded = snapshotPluginFolder(folder);
    PluginFolderSnapshot lastSeen = loaded;
    Clock::time_point folderChecked = begin;
    showStatus(options, stdout, [&] {
        if (Clock::now() - folderChecked >= kPluginFolderCheck) {
            folderChecked = Clock::now();
            PluginFolderSnapshot now = snapshotPluginFolder(folder);
            if (now != loaded && now == lastSeen) {
                complain(
                    "the plug-in folder changed; loading its plug-ins again, the cameras "
                    "stay on their nodes");
                service.reloadPlugins(reload);
                loaded = now;
            }
            lastSeen = std::move(now);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        return StatusTurn{
            .goOn = true, .notes = {}, .status = serveStatusLine(seconds, service.figures())};
    });
}

std::vector<PluginHost*> borrowed(const std::vector<std::unique_ptr<PluginHost>>& hosts) {
    std::vector<PluginHost*> pointers;
    for (const auto& host : hosts) {
        pointers.push_back(host.get());
    }
    return pointers;
}

}  // namespace

int serveCameras(const CameraOptions& options, std::vector<std::unique_ptr<PluginHost>>& hosts) {
    if (!catchStopSignals()) {
        complain("cannot install the signal handlers");
        return 1;
    }
    // PipeWire's connection lines say when it is missing or back; they matter also when quiet.
    std::unique_ptr<PipeWireCameras> cameras =
        PipeWireCameras::start([](const std::string& line) { complain(line); });
    if (!cameras) {
        complain("cannot start the PipeWire connection");
        return 1;
    }
    const bool quiet = options.quiet;
    const Clock::time_point begin = Clock::now();
    auto service =
        CameraService::start(borrowed(hosts), *cameras, [quiet](const std::string& line) {
            if (!quiet) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
        });
    // Said whether quiet or not: it is why a browser would not list the camera. A portal the bus
    // has to start may take a moment.
    if (const auto line = cameraPortalLine(findCameraPortal(std::chrono::seconds(5)))) {
        complain(*line);
    }
    // On the service thread, which alone uses the hosts while it runs. The old plug-ins are torn
    // down before the new ones start, so that the phones hear one of them at a time; their
    // executables stay loaded (see LoadedPlugin), and the new ones are loaded as new images,
    // not as the ones the process has already.
    const CameraService::Reload reload = [&options, &hosts] {
        hosts.clear();
        hosts = startPlugins(options, ExecutableImage::fresh);
        return borrowed(hosts);
    };
    watchService(options, *service, reload);
    service->stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::fputs(serveSummaryText(seconds, service->figures()).c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace lumivar
