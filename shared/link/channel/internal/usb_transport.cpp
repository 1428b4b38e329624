/*
 * Connects to phones attached through usbmuxd, dividing the work between two places. Calls that
 * list, subscribe and connect run on worker_, while the phones, their handles and their timers are
 * touched only by code posted to the I/O thread. An attach event leads to attempt(), a connect on
 * the worker, and connectEnded() back on the I/O thread, which hands the socket to the connection
 * table or retries. stopped_ tells queued worker jobs to give up.
 */
#include "shared/link/channel/internal/usb_transport.h"

#include <asio/generic/stream_protocol.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <utility>

#include "platform/system/exception_guard.h"
#include "shared/link/channel/internal/link_log.h"

namespace lumivar {

UsbTransport::UsbTransport(asio::io_context& io, std::shared_ptr<Usbmuxd> usbmuxd,
                           TransportHost& host)
    : io_(io), usbmuxd_(std::move(usbmuxd)), host_(host) {}

void UsbTransport::start(uint16_t port) {
    port_ = port;
    // Expected before the job is posted, so the handshake waits for the listing from the start.
    host_.expectFirstAttempt(AttemptKey::usbListing());
    // A weak pointer keeps queued jobs and the event callback from prolonging the transport's
    // life. It requires that a shared_ptr already owns the transport.
    std::weak_ptr<UsbTransport> weak = weak_from_this();
    asio::post(worker_, [weak] {
        const auto self = weak.lock();
        if (!self || self->stopped_) {
            return;
        }
        guardExceptions(linkLog, "usbmuxd", [&] {
            // Listing comes first: libusbmuxd fills process-wide strings (the program's name and
            // bundle id it sends with each request) without a lock the first time it talks to the
            // daemon, and its event thread, which subscribing starts, would fill them at the same
            // time. Later calls only read them, and the worker's connects follow the events.
            auto devices = self->usbmuxd_->listDevices();
            const bool subscribed =
                self->usbmuxd_->subscribe([weak](bool attached, const UsbmuxdDevice& device) {
                    const auto owner = weak.lock();
                    if (!owner || owner->stopped_) {
                        return;
                    }
                    // The device is copied because the handler runs after this callback has
                    // returned. The handler holds a plain pointer, so the transport must outlive
                    // the handlers that io_ runs.
                    asio::post(owner->io_, [owner = owner.get(), attached, device] {
                        guardExceptions(linkLog, "usbmuxd event", [&] {
                            if (attached) {
                                owner->attached(device);
                            } else {
                                owner->detached(device.handle);
                            }
                        });
                    });
                });
            // Attach events may reach the I/O thread before this result does. A phone's first
            // attempt can then end before listed() expects it, and HandshakeTracker does not wait
            // for an attempt that has already ended.
            asio::post(self->io_, [self = self.get(), subscribed, devices = std::move(devices)] {
                guardExceptions(linkLog, "usbmuxd list",
                                [&] { self->listed(subscribed, devices); });
            });
        });
    });
}

// Unlike the start and connect jobs, the unsubscribe job does not test stopped_, so it still runs
// after the flag is set. It holds its own reference to usbmuxd_.
void UsbTransport::stop() {
    stopped_ = true;
    // Queued connects see stopped_ and return, so this waits for at most the call in progress.
    asio::post(worker_, [usbmuxd = usbmuxd_] { usbmuxd->unsubscribe(); });
    worker_.join();
}

void UsbTransport::listed(bool subscribed,
                          const std::optional<std::vector<UsbmuxdDevice>>& devices) {
    // A missing list means the daemon could not be asked, and is logged; an empty list only means
    // that no phone is attached.
    if (!subscribed) {
        linkLog(LogLevel::error, "cannot follow usbmuxd events; USB phones are not found");
    } else if (!devices) {
        linkLog(LogLevel::info, "usbmuxd not reachable at " + usbmuxd_->daemonAddress() +
                                    "; USB phones are found once it runs");
    }
    if (subscribed) {
        // Their attach events connect them; without events nothing would, and nothing is waited
        // for.
        for (const auto& device : devices.value_or(std::vector<UsbmuxdDevice>{})) {
            host_.expectFirstAttempt(AttemptKey::usbPhone(device.udid));
        }
    }
    // Must follow the loop above. If the listing ended first and were the last key pending, the
    // handshake would complete without waiting for the phones just found. It is reached on every
    // path, so a failed listing does not hold the handshake until the time limit.
    host_.firstAttemptEnded(AttemptKey::usbListing());
}

// One phone can be attached through several handles at once. handles_ maps each handle back to its
// UDID because a detach event brings only the handle, while phones_ keeps one entry per UDID.
void UsbTransport::attached(const UsbmuxdDevice& device) {
    if (device.udid.empty()) {
        return;
    }
    handles_[device.handle] = device.udid;
    // Indexing creates a null entry for a new UDID, which the next lines fill.
    auto& phone = phones_[device.udid];
    if (!phone) {
        phone = std::make_shared<Phone>(io_, device.udid);
    }
    if (std::find(phone->handles.begin(), phone->handles.end(), device.handle) ==
        phone->handles.end()) {
        phone->handles.push_back(device.handle);
    }
    // busy covers both a connect in progress and a retry waiting on its timer, so a second handle
    // does not start a parallel attempt.
    if (!phone->busy && !host_.connections().contains(phone->udid)) {
        attempt(phone);
    }
}

void UsbTransport::detached(uint32_t handle) {
    const auto known = handles_.find(handle);
    if (known == handles_.end()) {
        return;
    }
    // Copied because erasing the entry destroys the string it holds.
    const std::string udid = known->second;
    handles_.erase(known);
    const auto found = phones_.find(udid);
    if (found == phones_.end()) {
        return;
    }
    const auto phone = found->second;
    // With handles 3 and 7, losing 3 leaves 7 and the phone stays. Losing 7 as well runs the
    // cleanup below.
    std::erase(phone->handles, handle);
    if (!phone->handles.empty()) {
        return;  // still attached another way; its connection, if any, carries on
    }
    phone->timer.cancel();
    // Erased before the connection is closed, so that an end callback finds isKnown() false and
    // does not retry. The local shared_ptr keeps the phone alive to the end of this method.
    phones_.erase(found);
    host_.connections().close(udid, "detached from usbmuxd");
    host_.connections().forget(udid);
    // connectEnded() reports nothing for a phone that is gone, so without this the handshake would
    // wait for it until the time limit.
    host_.firstAttemptEnded(AttemptKey::usbPhone(udid));
}

// The phone must have at least one handle, which each caller makes sure of. The handle and port
// are copied into the job because the phone's own list may change on the I/O thread meanwhile.
void UsbTransport::attempt(const std::shared_ptr<Phone>& phone) {
    phone->busy = true;
    const uint32_t handle = phone->handles.front();
    std::weak_ptr<UsbTransport> weak = weak_from_this();
    asio::post(worker_, [weak, phone, handle, port = port_] {
        // stop() joins the worker before the transport can go, so holding it here is safe.
        const auto self = weak.lock();
        if (!self || self->stopped_) {
            return;
        }
        std::optional<int> fd;
        guardExceptions(linkLog, "usbmuxd connect",
                        [&] { fd = self->usbmuxd_->connect(handle, port); });
        // stop() may have begun during the connect. The I/O thread will not take the descriptor
        // any more, so it is given back here.
        if (self->stopped_) {
            if (fd) {
                self->usbmuxd_->disconnect(*fd);
            }
            return;
        }
        asio::post(self->io_, [self = self.get(), phone, handle, fd] {
            guardExceptions(linkLog, "usbmuxd connect",
                            [&] { self->connectEnded(phone, handle, fd); });
        });
    });
}

void UsbTransport::connectEnded(const std::shared_ptr<Phone>& phone, uint32_t handle,
                                std::optional<int> fd) {
    phone->busy = false;
    // If the connect went through handle 3 and 3 was detached meanwhile, its result is dropped
    // even when it succeeded. With handle 7 still present and no connection in the table, a new
    // attempt starts through 7 without a backoff delay.
    if (!isAttachedThrough(phone, handle)) {
        // Detached meanwhile. When it is still attached another way, try that.
        if (fd) {
            usbmuxd_->disconnect(*fd);
        }
        if (isKnown(phone) && !phone->handles.empty() &&
            !host_.connections().contains(phone->udid)) {
            attempt(phone);
        }
        return;
    }
    // The phone is still attached but the connect gave no descriptor. The first attempt counts as
    // ended all the same, and the retries go on after the handshake.
    if (!fd) {
        if (phone->reachable) {
            phone->reachable = false;
            linkLog(LogLevel::info, "phone " + phone->udid + " refused port " +
                                        std::to_string(port_) +
                                        " through usbmuxd; retrying while it stays attached");
        }
        host_.firstAttemptEnded(AttemptKey::usbPhone(phone->udid));
        retry(phone);
        return;
    }
    connected(phone, *fd);
}

void UsbTransport::connected(const std::shared_ptr<Phone>& phone, int fd) {
    // usbmuxd hands over a connected stream socket (local, or TCP when the daemon is reached that
    // way); reading and writing do not depend on its family.
    LinkConnection::Socket socket(io_);
    asio::error_code error;
    socket.assign(asio::generic::stream_protocol(asio::local::stream_protocol()), fd, error);
    // A failed assign leaves the descriptor outside the socket, so it must be returned to usbmuxd_
    // by hand. After a successful one the socket owns it.
    if (error) {
        usbmuxd_->disconnect(fd);
        linkLog(LogLevel::error, "phone " + phone->udid + ": " + error.message());
        host_.firstAttemptEnded(AttemptKey::usbPhone(phone->udid));
        retry(phone);
        return;
    }
    phone->reachable = true;
    std::weak_ptr<Phone> weakPhone = phone;
    host_.connections().add(phone->udid, std::move(socket),
                            {[weakPhone] {
                                 if (const auto current = weakPhone.lock()) {
                                     current->backoff.reset();
                                 }
                             },
                             [this, weakPhone](const ConnectionEnd& end) {
                                 const auto current = weakPhone.lock();
                                 // Raises the cap before retry() asks for the next delay, so that
                                 // the larger limit already applies to the doubling.
                                 if (current && end.protocolError) {
                                     current->backoff.protocolError();
                                 }
                                 // A phone that has been detached is not retried; its next attach
                                 // event starts a new attempt.
                                 if (current && isKnown(current) && !current->handles.empty()) {
                                     retry(current);
                                 }
                             }});
    // After the connection's callback, so the delegate knows the phone at handshake time.
    host_.firstAttemptEnded(AttemptKey::usbPhone(phone->udid));
}

void UsbTransport::retry(const std::shared_ptr<Phone>& phone) {
    // Held through the wait so that an attach event does not start an attempt beside the timer's.
    phone->busy = true;
    phone->timer.expires_after(phone->backoff.next());
    phone->timer.async_wait([this, phone](const asio::error_code& error) {
        guardExceptions(linkLog, "usb retry", [&] {
            // Cleared even when the timer was cancelled; only a wait that ran out goes on to a new
            // attempt.
            phone->busy = false;
            if (!error && isKnown(phone) && !phone->handles.empty()) {
                attempt(phone);
            }
        });
    });
}

bool UsbTransport::isKnown(const std::shared_ptr<Phone>& phone) const {
    const auto found = phones_.find(phone->udid);
    // Compares the object, not just the UDID. A phone detached and attached again has a new Phone,
    // so callbacks still holding the old one fail this test and leave the new one alone.
    return found != phones_.end() && found->second == phone;
}

bool UsbTransport::isAttachedThrough(const std::shared_ptr<Phone>& phone, uint32_t handle) const {
    return isKnown(phone) &&
           std::find(phone->handles.begin(), phone->handles.end(), handle) != phone->handles.end();
}

}  // namespace lumivar
