#include "tools/camera/serve/camera_service.h"

#include <algorithm>
#include <exception>
#include <set>

#include "platform/system/exception_guard.h"
#include "tools/camera/serve/node_naming.h"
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

// Adds what a node that went away served to the sums under its name: the summary names each
// node once however often its device came and went, and the sums stay as many as the names.
void addDeparted(std::vector<ServedFigures>& departed, const ServedFigures& figures) {
    const auto same = std::find_if(departed.begin(), departed.end(),
                                   [&](const auto& sum) { return sum.node == figures.node; });
    if (same == departed.end()) {
        ServedFigures sum = figures;
        sum.consumers = 0;  // nobody consumes a node that is gone
        sum.applications.clear();
        departed.push_back(std::move(sum));
        return;
    }
    same->description = figures.description;
    same->served += figures.served;
    same->dropped += figures.dropped;
    same->refused += figures.refused;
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

void CameraService::reloadPlugins(Reload reload) {
    {
        std::lock_guard lock(requestsMutex_);
        reload_ = std::move(reload);
    }
    requestsChanged_.notify_one();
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

void CameraService::guarded(const char* what, const std::function<void()>& work) {
    // Nothing may leave this thread; a failure costs this one piece of work, not the service.
    const auto line = [this, what](const EscapedException& escaped) {
        log_(std::string(what) + " failed" +
             (escaped.knownType() ? ": " + std::string(escaped.reason()) : std::string()));
    };
    (void)guardExceptions(ExceptionCategory{line}, work);
}

void CameraService::run() {
    for (;;) {
        std::deque<Request> taken;
        std::optional<Reload> reload;
        bool stopping = false;
        {
            std::unique_lock lock(requestsMutex_);
            requestsChanged_.wait_for(lock, kRefreshInterval, [this] {
                return stopping_ || !requests_.empty() || reload_.has_value();
            });
            taken.swap(requests_);
            reload.swap(reload_);
            stopping = stopping_;
        }
        if (stopping) {
            break;
        }
        if (reload) {
            guarded("loading the plug-ins again", [&] { this->reload(*reload); });
        }
        guarded("looking at the devices", [this] { refreshDevices(); });
        // The plug-in hears who streams before it is asked to start, so the phones never hear of
        // a stream without the application it serves.
        guarded("naming the consumers", [this] { noteApplications(); });
        for (const Request& request : taken) {
            guarded("a consumer's request", [&] { handle(request); });
        }
        guarded("naming the consumers", [this] { noteApplications(); });
    }
    std::map<uint64_t, Entry> gone;
    {
        std::lock_guard lock(camerasMutex_);
        for (const auto& [serial, entry] : served_) {
            addDeparted(departed_, entry.camera->figures());
        }
        gone.swap(served_);
    }
    gone.clear();  // the streams stop and the nodes go without the lock
}

void CameraService::reload(const Reload& reload) {
    const Clock::time_point now = Clock::now();
    for (auto& [serial, entry] : served_) {
        if (entry.device) {
            entry.camera->detach();
            entry.device.reset();
            entry.detached = now;
        }
    }
    // Nothing refers to the old hosts any more: the call may tear them down.
    hosts_.clear();
    hosts_ = reload();
}

void CameraService::refreshDevices() {
    std::set<Key> present;
    for (size_t index = 0; index < hosts_.size(); ++index) {
        for (const PublishedDevice& device : hosts_[index]->devices()) {
            if (device.streams.empty()) {
                continue;
            }
            const Key key{index, device.id};
            present.insert(key);
            const auto found = std::find_if(served_.begin(), served_.end(), [&](const auto& item) {
                return item.second.device == key;
            });
            if (found != served_.end()) {
                // The phone's settings reach the plug-in's stream on its own threads.
                found->second.camera->refresh();
                continue;
            }
            const DeviceDescription description = describeDevice(*hosts_[index], device);
            if (!attachReturning(index, device, description)) {
                serve(index, device, description);
            }
        }
    }
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<uint64_t, std::string>> leaving;
    for (const auto& [serial, entry] : served_) {
        if (entry.device && !present.contains(*entry.device)) {
            leaving.emplace_back(serial, "the device went away, so did its node");
        } else if (!entry.device && now - entry.detached >= kReturnWait) {
            leaving.emplace_back(serial,
                                 "the camera did not come back with the new plug-ins, so its node "
                                 "went away");
        }
    }
    for (const auto& [serial, why] : leaving) {
        depart(serial, why);
    }
}

bool CameraService::attachReturning(size_t hostIndex, const PublishedDevice& device,
                                    const DeviceDescription& description) {
    const std::string name = nodeNameFor(description.uid, description.id);
    for (auto& [serial, entry] : served_) {
        if (entry.device || entry.camera->properties().name != name) {
            continue;
        }
        entry.camera->attach(*hosts_[hostIndex], device, description, entry.applications);
        entry.device = Key{hostIndex, device.id};
        log_(name + ": served from the new plug-in on the same node");
        return true;
    }
    return false;
}

void CameraService::depart(uint64_t serial, const std::string& why) {
    const auto found = served_.find(serial);
    if (found == served_.end()) {
        return;
    }
    log_(found->second.camera->properties().name + ": " + why);
    std::unique_ptr<ServedCamera> camera;
    {
        std::lock_guard lock(camerasMutex_);
        addDeparted(departed_, found->second.camera->figures());
        camera = std::move(found->second.camera);
        served_.erase(found);
    }
    camera.reset();  // its stream stops and its node goes without the lock
}

void CameraService::noteApplications() {
    for (auto& [serial, entry] : served_) {
        std::vector<ActiveApp> now = entry.camera->figures().applications;
        if (now != entry.applications) {
            entry.applications = std::move(now);
            log_(applicationsLine(entry.camera->properties().name, entry.applications));
            entry.camera->tellConsumers(entry.applications);
        }
    }
}

void CameraService::serve(size_t hostIndex, const PublishedDevice& device,
                          const DeviceDescription& description) {
    const uint64_t serial = nextSerial_++;
    auto camera = std::make_unique<ServedCamera>(
        *hosts_[hostIndex], device, description, cameras_,
        [this, serial](CameraRequest request) { handOver(serial, request); }, log_);
    log_("serving \"" + camera->properties().description + "\" as PipeWire node " +
         camera->properties().name);
    std::lock_guard lock(camerasMutex_);
    served_[serial] =
        Entry{.device = Key{hostIndex, device.id}, .detached = {}, .camera = std::move(camera)};
}

void CameraService::handle(const Request& request) {
    const auto found = served_.find(request.serial);
    if (found == served_.end()) {
        return;
    }
    ServedCamera& camera = *found->second.camera;
    if (request.request.streaming) {
        camera.setStreaming(*request.request.streaming);
    }
    if (request.request.phoneSize) {
        camera.setPhoneSize(*request.request.phoneSize);
    }
}

std::vector<ServedFigures> CameraService::figures() const {
    std::lock_guard lock(camerasMutex_);
    std::vector<ServedFigures> all;
    for (const auto& [serial, entry] : served_) {
        all.push_back(entry.camera->figures());
    }
    all.insert(all.end(), departed_.begin(), departed_.end());
    return all;
}

}  // namespace lumivar
