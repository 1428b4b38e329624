#include "tools/camera/serve/camera_service.h"

#include <chrono>
#include <set>

#include "tools/camera/serve/serve_report.h"

namespace lumivar {
namespace {

// How often the service looks for devices published or dead; the plug-in's publications come
// on its own threads, and a new camera a moment late is no harm.
constexpr auto kRefreshInterval = std::chrono::milliseconds(250);

bool sameKind(const CameraRequest& a, const CameraRequest& b) {
    return a.streaming.has_value() == b.streaming.has_value() &&
           a.phoneSize.has_value() == b.phoneSize.has_value();
}

}  // namespace

CameraService::CameraService(std::vector<PluginHost*> hosts, PipeWireCameras& cameras, Log log)
    : hosts_(std::move(hosts)), cameras_(cameras), log_(std::move(log)) {}

std::unique_ptr<CameraService> CameraService::start(std::vector<PluginHost*> hosts,
                                                    PipeWireCameras& cameras, Log log) {
    std::unique_ptr<CameraService> service(
        new CameraService(std::move(hosts), cameras, std::move(log)));
    service->thread_ = std::thread([s = service.get()] { s->run(); });
    return service;
}

CameraService::~CameraService() {
    stop();
}

void CameraService::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    {
        std::lock_guard lock(requestsMutex_);
        stopping_ = true;
    }
    requestsChanged_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Only the latest wish of each kind per camera matters, which keeps the queue as short as the
// list of cameras however often PipeWire's side changes its mind.
void CameraService::handOver(uint64_t serial, CameraRequest request) {
    {
        std::lock_guard lock(requestsMutex_);
        bool merged = false;
        for (Request& queued : requests_) {
            if (queued.serial == serial && sameKind(queued.request, request)) {
                queued.request = request;
                merged = true;
            }
        }
        if (!merged) {
            requests_.push_back({serial, request});
        }
    }
    requestsChanged_.notify_one();
}

void CameraService::run() {
    for (;;) {
        std::deque<Request> taken;
        bool stopping = false;
        {
            std::unique_lock lock(requestsMutex_);
            requestsChanged_.wait_for(lock, kRefreshInterval,
                                      [this] { return stopping_ || !requests_.empty(); });
            taken.swap(requests_);
            stopping = stopping_;
        }
        if (stopping) {
            break;
        }
        // Nothing may leave this thread; a failure here costs one round, not the service.
        try {
            refreshDevices();
            // The plug-in hears who streams before it is asked to start, so the phones never
            // hear of a stream without the application it serves.
            noteApplications();
            for (const Request& request : taken) {
                handle(request);
            }
            noteApplications();
        } catch (...) {
        }
    }
    std::lock_guard lock(camerasMutex_);
    for (auto& [key, entry] : served_) {
        departed_.push_back(entry.camera->figures());
    }
    served_.clear();
}

void CameraService::refreshDevices() {
    std::set<Key> present;
    for (size_t index = 0; index < hosts_.size(); ++index) {
        for (const PublishedDevice& device : hosts_[index]->devices()) {
            if (device.streams.empty()) {
                continue;
            }
            present.insert({index, device.id});
            std::unique_lock lock(camerasMutex_);
            const auto found = served_.find({index, device.id});
            if (found == served_.end()) {
                lock.unlock();
                serve(index, device);
                continue;
            }
            // The phone's settings reach the plug-in's stream on its own threads.
            found->second.camera->refresh();
        }
    }
    std::lock_guard lock(camerasMutex_);
    for (auto it = served_.begin(); it != served_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        log_(it->second.camera->properties().name + ": the device went away, so did its node");
        departed_.push_back(it->second.camera->figures());
        it = served_.erase(it);
    }
}

void CameraService::noteApplications() {
    std::lock_guard lock(camerasMutex_);
    for (auto& [key, entry] : served_) {
        std::vector<ActiveApp> now = entry.camera->figures().applications;
        if (now != entry.applications) {
            entry.applications = std::move(now);
            log_(applicationsLine(entry.camera->properties().name, entry.applications));
            entry.camera->tellConsumers(entry.applications);
        }
    }
}

void CameraService::serve(size_t hostIndex, const PublishedDevice& device) {
    const uint64_t serial = nextSerial_++;
    auto camera = std::make_unique<ServedCamera>(
        *hosts_[hostIndex], device, cameras_,
        [this, serial](CameraRequest request) { handOver(serial, request); }, log_);
    log_("serving \"" + camera->properties().description + "\" as PipeWire node " +
         camera->properties().name);
    std::lock_guard lock(camerasMutex_);
    served_[{hostIndex, device.id}] = Entry{serial, std::move(camera)};
}

void CameraService::handle(const Request& request) {
    std::lock_guard lock(camerasMutex_);
    for (auto& [key, entry] : served_) {
        if (entry.serial != request.serial) {
            continue;
        }
        if (request.request.streaming) {
            entry.camera->setStreaming(*request.request.streaming);
        }
        if (request.request.phoneSize) {
            entry.camera->setPhoneSize(*request.request.phoneSize);
        }
    }
}

std::vector<ServedFigures> CameraService::figures() const {
    std::lock_guard lock(camerasMutex_);
    std::vector<ServedFigures> all;
    for (const auto& [key, entry] : served_) {
        all.push_back(entry.camera->figures());
    }
    all.insert(all.end(), departed_.begin(), departed_.end());
    return all;
}

}  // namespace lumivar
