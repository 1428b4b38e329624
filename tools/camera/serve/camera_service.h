// CameraService: `lumivar-camera --serve`, the camera service of this desktop. Every device the
// loaded plug-ins publish with a stream becomes a PipeWire camera node, made when the device
// appears and taken away when it dies. One service thread does everything that may wait (reading
// devices, starting and stopping streams, changing a node's formats, loading plug-ins again); the
// nodes' calls from PipeWire's thread only hand over to it. When the plug-ins are loaded again
// (an update), each node stays for the camera the new plug-ins publish under the same name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/camera/pipewire/pipewire_cameras.h"
#include "tools/camera/plugin_host.h"
#include "tools/camera/serve/served_camera.h"

namespace lumivar {

class CameraService {
  public:
    using Log = std::function<void(const std::string& line)>;
    // Tears the plug-ins served so far down and loads them again, on the service thread; gives
    // the new hosts (borrowed as those given to start).
    using Reload = std::function<std::vector<PluginHost*>()>;

    // How long a node waits for its camera after the plug-ins were loaded again; a camera that
    // does not come back by then goes away as a dead device does.
    static constexpr std::chrono::seconds kReturnWait{5};

    // Serves the devices of hosts (borrowed, as is cameras; both outlive the service) and keeps
    // looking for new and dead ones. log receives one line per event.
    [[nodiscard]] static std::unique_ptr<CameraService> start(std::vector<PluginHost*> hosts,
                                                              PipeWireCameras& cameras, Log log);
    ~CameraService();  // stops
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Stops every stream, takes the nodes away and ends the thread. Once; later calls do nothing.
    void stop();

    // Serves the cameras from plug-ins loaded again: every camera lets go of its device (its
    // stream stops, its node stays and shows black), then reload runs on the service thread, and
    // a device of the new hosts named as a waiting node is served on that node, its stream
    // started at once while consumers stream. Any thread; returns at once.
    void reloadPlugins(Reload reload);

    // The nodes served now, then the sums of those of devices that went away, one per node name.
    // Any thread.
    [[nodiscard]] std::vector<ServedFigures> figures() const;

  private:
    using Clock = std::chrono::steady_clock;
    // A device of one host.
    using Key = std::pair<size_t, CMIODeviceID>;
    struct Entry {
        std::optional<Key> device;  // none while the node waits for its camera to come back
        Clock::time_point detached;
        std::unique_ptr<ServedCamera> camera;
        std::vector<ActiveApp> applications = {};  // last said
    };
    struct Request {
        uint64_t serial = 0;
        CameraRequest request;
    };

    CameraService(std::vector<PluginHost*> hosts, PipeWireCameras& cameras, Log log);
    void run();
    // Runs work, logging in one line what it throws instead of letting it end the thread.
    void guarded(const char* what, const std::function<void()>& work);
    void reload(const Reload& reload);
    void refreshDevices();
    // Says which applications use each node whenever that changes.
    void noteApplications();
    void serve(size_t hostIndex, const PublishedDevice& device,
               const DeviceDescription& description);
    // Serves the device on the node waiting under its name; false when no node waits for it.
    bool attachReturning(size_t hostIndex, const PublishedDevice& device,
                         const DeviceDescription& description);
    // Takes the node away; its figures join the departed ones.
    void depart(uint64_t serial, const std::string& why);
    void handle(const Request& request);
    void handOver(uint64_t serial, CameraRequest request);

    std::vector<PluginHost*> hosts_;  // service thread
    PipeWireCameras& cameras_;
    const Log log_;

    std::mutex requestsMutex_;
    std::condition_variable requestsChanged_;
    std::deque<Request> requests_;
    std::optional<Reload> reload_;
    bool stopping_ = false;

    // The service thread alone changes the map and reads it without the lock; it takes the lock
    // to change it, and figures() takes it to read. Nothing is called into a plug-in under it.
    mutable std::mutex camerasMutex_;
    std::map<uint64_t, Entry> served_;     // by serial, which tells a node from a later one
    std::vector<ServedFigures> departed_;  // sums, one per node name
    uint64_t nextSerial_ = 1;

    std::thread thread_;
    bool stopped_ = false;
};

}  // namespace lumivar
