// lumivar-camera: loads camera plug-in bundles as the camera service does and uses the first
// published camera as a client application: lists it, records it to MP4, pipes it to a player
// as raw H.264, and shows its figures; or, with --serve, serves every camera to PipeWire as the
// desktop's camera service. See cameraUsage() for the command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/system/broken_pipe.h"
#include "platform/system/file_descriptor.h"
#include "platform/system/process_signals.h"
#include "platform/system/standard_streams.h"
#include "tools/camera/bundle_loader.h"
#include "tools/camera/camera_options.h"
#include "tools/camera/command_common.h"
#include "tools/camera/host/annexb_writer.h"
#include "tools/camera/host/mp4_writer.h"
#include "tools/camera/host/recording_report.h"
#include "tools/camera/host/status_output.h"
#include "tools/camera/host/stream_stats.h"
#include "tools/camera/object_properties.h"
#include "tools/camera/plugin_host.h"
#include "tools/camera/serve/node_naming.h"
#include "tools/camera/serve/serve_command.h"
#include "tools/camera/stream_reader.h"

namespace lumivar {
namespace {

using Clock = std::chrono::steady_clock;

struct Camera {
    PluginHost* host;
    PublishedDevice device;
};

int listCameras(const std::vector<std::unique_ptr<PluginHost>>& hosts) {
    int count = 0;
    for (const auto& host : hosts) {
        std::printf("plug-in %s (%s %s)\n", host->plugin().bundlePath.c_str(),
                    host->plugin().identifier.c_str(), host->plugin().version.c_str());
        for (const PublishedDevice& device : host->devices()) {
            const DeviceDescription description = describeDevice(*host, device);
            std::fputs(listingText(description).c_str(), stdout);
            if (!device.streams.empty()) {
                std::printf("  PipeWire node: %s (with --serve)\n",
                            nodeNameFor(description.uid, description.id).c_str());
            }
            ++count;
        }
    }
    if (count == 0) {
        complain("no camera was published");
        return 1;
    }
    std::fputs(listingNote().c_str(), stdout);
    return 0;
}

struct Outputs {
    FileDescriptor video;   // Annex B destination, none when get() is -1
    FILE* report = stdout;  // status and summary
};

// With the video on standard output, everything else (ours and the plug-in's own lines) moves to
// standard error so that the stream stays clean.
std::optional<Outputs> prepareOutputs(const CameraOptions& options) {
    Outputs outputs;
    if (!options.annexB) {
        return outputs;
    }
    if (*options.annexB == "-") {
        std::optional<FileDescriptor> aside = setStandardOutputAside();
        if (!aside) {
            complain("cannot set standard output aside for the video");
            return std::nullopt;
        }
        outputs.video = std::move(*aside);
        outputs.report = stderr;
        return outputs;
    }
    auto created = FileDescriptor::createFile(*options.annexB);
    if (!std::holds_alternative<FileDescriptor>(created)) {
        complain("cannot write " + *options.annexB);
        return std::nullopt;
    }
    outputs.video = std::get<FileDescriptor>(std::move(created));
    return outputs;
}

std::optional<Camera> firstCamera(const std::vector<std::unique_ptr<PluginHost>>& hosts) {
    for (const auto& host : hosts) {
        for (const PublishedDevice& device : host->devices()) {
            if (!device.streams.empty()) {
                return Camera{host.get(), device};
            }
        }
    }
    return std::nullopt;
}

// What the reading loop looks at besides the figures: the writers, to stop when one fails,
// and the stream's current format, to tell it from the picture the phone sends.
struct Watched {
    const Mp4Writer* mp4;
    const AnnexBWriter* annexB;
    VideoFormat offered;
};

// Shows the live status line and a line whenever the phone's picture size changes, until the
// duration ends, a stop signal comes or a writer fails.
void watch(const CameraOptions& options, const Outputs& outputs, const StreamStats& stats,
           const Watched& watched) {
    std::optional<std::string> sizeShown;
    showStatus(options, outputs.report, [&] {
        StatusTurn turn;
        if ((watched.mp4 && watched.mp4->failed()) ||
            (watched.annexB && watched.annexB->failed())) {
            turn.goOn = false;
            return turn;
        }
        const StreamFigures figures = stats.figures();
        const auto size = videoSizeLine(figures, watched.offered.width, watched.offered.height);
        if (size && size != sizeShown && !options.quiet) {
            turn.notes.push_back(*size);
            sizeShown = size;
        }
        turn.status = statusLine(figures);
        return turn;
    });
}

// The files the run wrote, in the order they were made. A raw stream file that took nothing is
// removed: an empty file in its place would pass for a recording.
std::vector<std::filesystem::path> filesWritten(const Mp4Writer* mp4, const AnnexBWriter* annexB,
                                                const std::optional<std::string>& annexBFile) {
    std::vector<std::filesystem::path> files =
        mp4 ? mp4->files() : std::vector<std::filesystem::path>{};
    if (!annexB || !annexBFile || *annexBFile == "-") {
        return files;
    }
    std::error_code error;
    const std::filesystem::path file = *annexBFile;
    if (annexB->framesWritten() > 0) {
        files.push_back(file);
    } else if (std::filesystem::is_regular_file(file, error) &&
               std::filesystem::file_size(file, error) == 0 && !error) {
        // Only an empty regular file: a device or a pipe named on the command line stays.
        if (std::filesystem::remove(file, error)) {
            complain("nothing was written, so " + file.string() + " was removed");
        }
    }
    return files;
}

// The summary, the writers' errors and what could not be recorded; gives the exit status.
int reportOutcome(const StreamFigures& figures, const Mp4Writer* mp4, const AnnexBWriter* annexB,
                  const std::optional<std::string>& annexBFile, FILE* report) {
    const std::vector<std::filesystem::path> files = filesWritten(mp4, annexB, annexBFile);
    const std::optional<uint64_t> unread =
        annexB ? std::optional(annexB->framesDropped()) : std::nullopt;
    std::fputs(summaryText(figures, files, unread).c_str(), report);
    std::fflush(report);
    int status = 0;
    if (mp4 && mp4->error()) {
        complain(*mp4->error());
        status = 1;
    }
    if (annexB && annexB->error()) {
        complain(*annexB->error());  // a player that quits ends the stream; not a failure
    }
    // An output that took nothing without an error of its own had nothing it could write.
    const bool mp4TookNothing = mp4 && !mp4->error() && mp4->framesWritten() == 0;
    const bool annexBTookNothing = annexB && !annexB->error() && annexB->framesWritten() == 0;
    if (const auto shortfall = shortfallText(figures, mp4TookNothing || annexBTookNothing)) {
        complain(*shortfall);
        if (mp4 || annexB) {
            status = 1;  // asked to record, and nothing was
        }
    }
    return status;
}

int readCamera(const CameraOptions& options, const Outputs& outputs,
               const std::vector<std::unique_ptr<PluginHost>>& hosts,
               std::unique_ptr<Mp4Writer> mp4Owned) {
    const std::optional<Camera> camera = firstCamera(hosts);
    if (!camera) {
        complain("no camera with a stream was published");
        return 1;
    }
    const DeviceDescription description = describeDevice(*camera->host, camera->device);
    std::fprintf(outputs.report, "camera \"%s\" from %s\n", description.name.value_or("?").c_str(),
                 camera->host->plugin().bundlePath.c_str());

    auto stats = std::make_shared<StreamStats>();
    std::shared_ptr<Mp4Writer> mp4 = std::move(mp4Owned);
    std::shared_ptr<AnnexBWriter> annexB;
    std::vector<std::shared_ptr<SampleSink>> sinks = {stats};
    if (mp4) {
        sinks.push_back(mp4);
    }
    if (outputs.video.get() >= 0) {
        annexB = std::make_shared<AnnexBWriter>(outputs.video.get());
        sinks.push_back(annexB);
    }
    // Until now Ctrl-C ends the process as usual, also while a plug-in starts.
    if (!catchStopSignals()) {
        complain("cannot install the signal handlers");
        return 1;
    }
    auto started = StreamReader::start(*camera->host, camera->device.id,
                                       camera->device.streams.front(), sinks);
    if (!started) {
        complain(started.error());
        return 1;
    }
    auto& reader = *started;

    const std::optional<VideoFormat> current =
        description.streams.empty() ? std::nullopt : description.streams.front().format;
    const VideoFormat offered = current.value_or(VideoFormat{});
    watch(options, outputs, *stats, Watched{mp4.get(), annexB.get(), offered});
    reader->stop();

    return reportOutcome(stats->figures(), mp4.get(), annexB.get(), options.annexB, outputs.report);
}

int run(const std::vector<std::string>& args) {
    const auto parsed = parseCameraOptions(args);
    if (!parsed) {
        complain(parsed.error() + " (see --help)");
        return 2;
    }
    const CameraOptions& options = *parsed;
    if (options.help) {
        std::fputs(cameraUsage().c_str(), stdout);
        return 0;
    }
    ignoreBrokenPipeSignal();  // a closed pipe is a write error, not the end of the process

    std::unique_ptr<Mp4Writer> mp4;
    if (options.recordFile) {
        auto created = Mp4Writer::create(*options.recordFile);
        if (!created) {
            complain(created.error());
            return 1;
        }
        mp4 = std::move(created).value();
    }
    std::optional<Outputs> outputs = prepareOutputs(options);
    if (!outputs) {
        return 1;
    }
    routeStatusLines(options.quiet, outputs->report);
    // The service runs its plug-ins from images of its own: a bundle copied over in place (cp -a)
    // then rewrites a file, not the code that runs.
    auto hosts =
        startPlugins(options, options.serve ? ExecutableImage::fresh : ExecutableImage::shared);
    if (hosts.empty()) {
        return 1;
    }
    const int status = options.list    ? listCameras(hosts)
                       : options.serve ? serveCameras(options, hosts)
                                       : readCamera(options, *outputs, hosts, std::move(mp4));
    outputs->video = FileDescriptor();  // the player sees the end of the stream now
    std::fflush(stdout);
    return status;
}

}  // namespace
}  // namespace lumivar

int main(int argc, char** argv) {
    try {
        return lumivar::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        lumivar::complain(error.what());
    } catch (...) {
        lumivar::complain("unexpected failure");
    }
    return 1;
}
