// CameraService: `lumivar-camera --serve`, the camera service of this desktop. Every device the
// loaded plug-ins publish with a stream becomes a PipeWire camera node, made when the device
// appears and taken away when it dies. One service thread does everything that may wait (reading
// devices, starting and stopping streams, changing a node's formats); the nodes' calls from
// PipeWire's thread only hand over to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

    // Serves the devices of hosts (borrowed, as is cameras; both outlive the service) and keeps
    // looking for new and dead ones. log receives one line per event.
    [[nodiscard]] static std::unique_ptr<CameraService> start(std::vector<PluginHost*> hosts,
                                                              PipeWireCameras& cameras, Log log);
    ~CameraService();  // stops
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Stops every stream, takes the nodes away and ends the thread. Once; later calls do nothing.
    void stop();

    // The nodes served now, then those of devices that went away. Any thread.
    [[nodiscard]] std::vector<ServedFigures> figures() const;

  private:
    // A device of one host; a serial number tells a device from a later one with the same ID.
    using Key = std::pair<size_t, CMIODeviceID>;
    struct Entry {
        uint64_t serial = 0;
        std::unique_ptr<ServedCamera> camera;
        std::vector<ActiveApp> applications = {};  // last said
    };
    struct Request {
        uint64_t serial = 0;
        CameraRequest request;
    };

    CameraService(std::vector<PluginHost*> hosts, PipeWireCameras& cameras, Log log);
    void run();
    void refreshDevices();
    // Says which applications use each node whenever that changes.
    void noteApplications();
    void serve(size_t hostIndex, const PublishedDevice& device);
    void handle(const Request& request);
    void handOver(uint64_t serial, CameraRequest request);

    const std::vector<PluginHost*> hosts_;
    PipeWireCameras& cameras_;
    const Log log_;

    std::mutex requestsMutex_;
    std::condition_variable requestsChanged_;
    std::deque<Request> requests_;
    bool stopping_ = false;

    mutable std::mutex camerasMutex_;  // the map and the figures of departed nodes
    std::map<Key, Entry> served_;
    std::vector<ServedFigures> departed_;
    uint64_t nextSerial_ = 1;

    std::thread thread_;
    bool stopped_ = false;
};

}  // namespace lumivar
