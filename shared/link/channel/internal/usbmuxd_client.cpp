#include "shared/link/channel/internal/usbmuxd_client.h"

#include <usbmuxd.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace lumivar {
namespace {

UsbmuxdDevice deviceFrom(const usbmuxd_device_info_t& info) {
    // udid is a fixed array that libusbmuxd fills with a terminated string; stop at its end
    // all the same.
    size_t length = 0;
    while (length < sizeof(info.udid) && info.udid[length] != '\0') {
        ++length;
    }
    return {info.handle, std::string(info.udid, length)};
}

// libusbmuxd cancels and joins its event thread when its last subscriber leaves, but while no
// daemon runs that thread can be in a loop with no cancellation point (it looks for the socket
// file and goes round again once nobody is subscribed), and the join never returns: the process
// hangs as it quits. A subscriber of the process's own that never leaves keeps libusbmuxd from
// ever taking that path; ours then come and go as any but the last do, without a join. Its thread
// polls for the daemon about once a second for the life of the process, as it did while ours
// were subscribed.
void keepEventThreadSubscribed() {
    static std::once_flag once;
    std::call_once(once, [] {
        usbmuxd_subscription_context_t context = nullptr;
        usbmuxd_events_subscribe(
            &context, [](const usbmuxd_event_t*, void*) {}, nullptr);
    });
}

}  // namespace

UsbmuxdClient::~UsbmuxdClient() {
    unsubscribe();
}

bool UsbmuxdClient::subscribe(EventHandler handler) {
    if (context_) {
        return true;
    }
    // With inotify, libusbmuxd waits in a blocking read for the default socket file to appear:
    // it would never see a daemon at USBMUXD_SOCKET_ADDRESS and could not be unsubscribed while
    // waiting. Polling finds either, about once a second.
    libusbmuxd_set_use_inotify(0);
    keepEventThreadSubscribed();
    handler_ = std::move(handler);
    usbmuxd_subscription_context_t context = nullptr;
    const int result = usbmuxd_events_subscribe(
        &context, [](const usbmuxd_event_t* event, void* userData) { onEvent(event, userData); },
        this);
    if (result != 0) {
        handler_ = nullptr;
        return false;
    }
    context_ = context;
    return true;
}

void UsbmuxdClient::unsubscribe() {
    if (!context_) {
        return;
    }
    usbmuxd_events_unsubscribe(static_cast<usbmuxd_subscription_context_t>(context_));
    context_ = nullptr;
    handler_ = nullptr;
}

void UsbmuxdClient::onEvent(const void* rawEvent, void* userData) {
    // libusbmuxd's thread: nothing may escape into C.
    try {
        const auto* event = static_cast<const usbmuxd_event_t*>(rawEvent);
        auto* self = static_cast<UsbmuxdClient*>(userData);
        if (!event || !self || !self->handler_) {
            return;
        }
        if (event->event == UE_DEVICE_ADD) {
            self->handler_(true, deviceFrom(event->device));
        } else if (event->event == UE_DEVICE_REMOVE) {
            self->handler_(false, deviceFrom(event->device));
        }
    } catch (...) {
    }
}

std::optional<std::vector<UsbmuxdDevice>> UsbmuxdClient::listDevices() {
    usbmuxd_device_info_t* list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    if (count < 0) {
        return std::nullopt;
    }
    std::vector<UsbmuxdDevice> devices;
    for (int i = 0; i < count && list; ++i) {
        devices.push_back(deviceFrom(list[i]));
    }
    usbmuxd_device_list_free(&list);
    return devices;
}

std::optional<int> UsbmuxdClient::connect(uint32_t handle, uint16_t port) {
    const int fd = usbmuxd_connect(handle, port);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

void UsbmuxdClient::disconnect(int fd) {
    usbmuxd_disconnect(fd);
}

std::string UsbmuxdClient::daemonAddress() const {
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    return address && address[0] != '\0' ? address : "UNIX:/var/run/usbmuxd";
}

}  // namespace lumivar
