/*
 * Serves the usbmuxd protocol on a UNIX socket for a set of simulated phones. Each accepted client
 * becomes a Session that reads one packet at a time, passes the request to the daemon and writes
 * replies from a queue. Attaching or detaching a phone changes its device id in phones_ and sends
 * an event to the sessions that asked for them. A granted Connect first writes its reply, then
 * moves the socket out of the session to the phone. Pending handlers keep their session alive, and
 * open_ tells a late one that the daemon must no longer be touched.
 */
#include "tools/phone/usbmuxd_daemon.h"

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>

#include <asio/read.hpp>
#include <asio/write.hpp>

namespace lumivar::phone {

namespace {

// What a current phone reports over USB.
constexpr uint64_t productId = 0x12a8;
constexpr uint64_t connectionSpeed = 480000000;

// Connect requests carry the port with its two bytes swapped. Port 1234 is 0x04D2 and arrives as
// 0xD204 (53764); swapping gives 0x04D2 again. Only the low 16 bits of the value are used.
uint16_t fromNetworkOrder(uint64_t value) {
    const auto port = static_cast<uint16_t>(value);
    return static_cast<uint16_t>((port >> 8) | (port << 8));
}

}  // namespace

// One client of the daemon: requests in, replies and events out, one write in flight. After a
// successful Connect the socket leaves the session for the phone.
class UsbmuxdDaemon::Session : public std::enable_shared_from_this<UsbmuxdDaemon::Session> {
  public:
    using Socket = asio::local::stream_protocol::socket;

    Session(UsbmuxdDaemon& daemon, Socket socket) : daemon_(daemon), socket_(std::move(socket)) {}

    // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
    // the session.
    void start() { readHeader(); }

    // A packet stays at the front of the queue until its write completes, so a size of one after
    // the push means that no write was running. Otherwise the completion handler in writeNext()
    // gets to this packet later; a second write started here could mix the bytes of both.
    void send(std::vector<uint8_t> packet) {
        if (!open_) {
            return;
        }
        queue_.push_back({std::move(packet), nullptr});
        if (queue_.size() == 1) {
            writeNext();
        }
    }

    // Writes the packet, then gives the socket away; the session ends.
    void sendThenHandOver(std::vector<uint8_t> packet, std::function<void(Socket)> receiver) {
        // Stops dispatch() from reading another header: whatever the client sends after Connect
        // belongs to the phone. Packets queued earlier still go out first, while any queued behind
        // this one are dropped with the session.
        handingOver_ = true;
        queue_.push_back({std::move(packet), std::move(receiver)});
        if (queue_.size() == 1) {
            writeNext();
        }
    }

    // Does nothing the second time. Closing the socket cancels the pending read and write, whose
    // handlers then find open_ false and return.
    void close() {
        if (!open_) {
            return;
        }
        open_ = false;
        asio::error_code ignored;
        socket_.close(ignored);
        daemon_.sessions_.erase(shared_from_this());
    }

    // Set by a Listen request; broadcast() passes over sessions without it.
    bool subscribed = false;

  private:
    // A packet waiting to be written. handOver is empty for ordinary packets; when set, it
    // receives the socket once the bytes are out.
    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::function<void(Socket)> handOver;
    };

    // Completes only with all 16 bytes or an error, and a client that hangs up counts as an error.
    // The captured pointer keeps the session, and so the buffer header_, alive meanwhile.
    void readHeader() {
        asio::async_read(socket_, asio::buffer(header_),
                         [self = shared_from_this()](const asio::error_code& error, size_t) {
                             if (!self->open_) {
                                 return;
                             }
                             if (error) {
                                 self->close();
                                 return;
                             }
                             self->readBody();
                         });
    }

    void readBody() {
        const UsbmuxdHeader header = decodeUsbmuxdHeader(header_);
        // The length includes the header, so a value below 16 would wrap around in the subtraction
        // below. Exactly 16 is accepted and gives an empty body, which dispatch() answers with
        // badCommand.
        if (header.length < usbmuxdHeaderSize || header.length > maxUsbmuxdPacket) {
            close();
            return;
        }
        body_.assign(header.length - usbmuxdHeaderSize, 0);
        asio::async_read(
            socket_, asio::buffer(body_),
            [self = shared_from_this(), header](const asio::error_code& error, size_t) {
                if (!self->open_) {
                    return;
                }
                if (error) {
                    self->close();
                    return;
                }
                self->dispatch(header);
            });
    }

    void dispatch(const UsbmuxdHeader& header) {
        // The body has already been read in full, so even after a refused packet the next read
        // starts at a packet boundary and the connection can go on.
        if (header.version != usbmuxdPlistVersion || header.message != usbmuxdPlistMessage) {
            // Only the property-list protocol is spoken; an old binary client is told so.
            send(encodeUsbmuxdBinaryResult(UsbmuxdResult::badVersion, header.tag));
            readHeader();
            return;
        }
        const Plist request = parsePlistDictionary(body_);
        if (!request) {
            send(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::badCommand), header.tag));
        } else {
            daemon_.handle(shared_from_this(), header.tag, request.get());
        }
        // The next read starts only here, after the request has been handled, so body_ is not
        // overwritten while in use and requests are taken in order.
        if (open_ && !handingOver_) {
            readHeader();
        }
    }

    // The buffer points into the front element. It stays valid while send() appends, because
    // push_back on a deque does not move existing elements.
    void writeNext() {
        asio::async_write(socket_, asio::buffer(queue_.front().bytes),
                          [self = shared_from_this()](const asio::error_code& error, size_t) {
                              if (!self->open_) {
                                  return;
                              }
                              if (error) {
                                  self->close();
                                  return;
                              }
                              // Taken out first, since pop_front() destroys the element that holds
                              // it.
                              auto handOver = std::move(self->queue_.front().handOver);
                              self->queue_.pop_front();
                              if (handOver) {
                                  // The session is marked closed and leaves the daemon before the
                                  // socket moves, so a later close() cannot reach it. The captured
                                  // pointer keeps the session alive until the handler returns.
                                  self->open_ = false;
                                  self->daemon_.sessions_.erase(self);
                                  handOver(std::move(self->socket_));
                                  return;
                              }
                              if (!self->queue_.empty()) {
                                  self->writeNext();
                              }
                          });
    }

    // Usable only while open_ is true: the daemon's destructor closes the sessions it still holds.
    UsbmuxdDaemon& daemon_;
    Socket socket_;
    std::array<uint8_t, usbmuxdHeaderSize> header_{};
    std::vector<uint8_t> body_;
    std::deque<Outgoing> queue_;
    bool open_ = true;
    bool handingOver_ = false;
};

UsbmuxdDaemon::UsbmuxdDaemon(asio::io_context& context, std::string socketPath, uint16_t phonePort)
    : context_(context),
      socketPath_(std::move(socketPath)),
      phonePort_(phonePort),
      acceptor_(context) {}

// Walks a copy of the set, because close() erases the session from sessions_ and would invalidate
// the iterator.
UsbmuxdDaemon::~UsbmuxdDaemon() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& session : std::set(sessions_)) {
        session->close();
    }
    // Set only by a successful bind, so a file that made listen() fail is left in place.
    if (madeSocketFile_) {
        std::error_code ignoredRemoval;
        std::filesystem::remove(socketPath_, ignoredRemoval);
    }
}

Expected<void> UsbmuxdDaemon::listen() {
    // The entry at the path itself, so that a link there is refused rather than followed.
    std::error_code unreadable;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(socketPath_, unreadable);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_socket(status)) {
            return Unexpected(socketPath_ + " exists and is not a socket");
        }
        // A connection succeeds as soon as someone listens at the path, even before they accept
        // it. A failed one is taken to mean a leftover file.
        asio::local::stream_protocol::socket probe(context_);
        asio::error_code refused;
        probe.connect(asio::local::stream_protocol::endpoint(socketPath_), refused);
        if (!refused) {
            return Unexpected("another daemon answers on " + socketPath_);
        }
        // A failed removal needs no report of its own: the file is then still there and bind fails
        // with the reason.
        std::error_code stale;
        std::filesystem::remove(socketPath_, stale);
    }
    asio::error_code failure;
    const asio::local::stream_protocol::endpoint endpoint(socketPath_);
    acceptor_.open(endpoint.protocol(), failure);
    if (!failure) {
        acceptor_.bind(endpoint, failure);
        // Recorded before listen is tried, so that the file is removed by the destructor even if
        // that later step fails.
        madeSocketFile_ = !failure;
    }
    if (!failure) {
        acceptor_.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        return Unexpected("cannot listen on " + socketPath_ + ": " + failure.message());
    }
    acceptNext();
    return {};
}

// Keeps one accept pending by calling itself from the handler. The abort caused by closing the
// acceptor must return first, as the daemon may already be destroyed by then.
void UsbmuxdDaemon::acceptNext() {
    acceptor_.async_accept(
        [this](const asio::error_code& error, asio::local::stream_protocol::socket socket) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            if (!error) {
                auto session = std::make_shared<Session>(*this, std::move(socket));
                sessions_.insert(session);
                session->start();
            }
            acceptNext();
        });
}

// Device id 0 means detached. Adding a phone with a known id replaces its entry and makes it
// detached again. Only the pointer is kept, so the phone must outlive its use here.
void UsbmuxdDaemon::addPhone(Phone& phone) {
    phones_[phone.id()] = {&phone, 0};
}

// Ids count up from 1 and are not reused on detaching: a phone attached, detached and attached
// again goes from 1 to 0 to 2, so a client holding the old id cannot reach the new attachment.
bool UsbmuxdDaemon::attach(const std::string& udid) {
    const auto found = phones_.find(udid);
    if (found == phones_.end() || found->second.deviceId != 0) {
        return false;
    }
    // Like usbmuxd, every attachment gets a new device id.
    found->second.deviceId = ++lastDeviceId_;
    std::cout << "attached " << udid << " as device " << found->second.deviceId << std::endl;
    broadcast(attachedEvent(found->second));
    return true;
}

bool UsbmuxdDaemon::detach(const std::string& udid) {
    const auto found = phones_.find(udid);
    if (found == phones_.end() || found->second.deviceId == 0) {
        return false;
    }
    // Built before the id is cleared, because the event must name the id that clients know.
    Plist event(plist_new_dict());
    plist_dict_set_item(event.get(), "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(event.get(), "DeviceID", plist_new_uint(found->second.deviceId));
    found->second.deviceId = 0;
    found->second.phone->closeConnections(Transport::usb);
    std::cout << "detached " << udid << std::endl;
    broadcast(event);
    return true;
}

std::vector<UsbmuxdDaemon::PhoneStatus> UsbmuxdDaemon::phones() const {
    std::vector<PhoneStatus> result;
    for (const auto& [udid, phone] : phones_) {
        result.push_back({udid, phone.deviceId});
    }
    return result;
}

// Tag 0, as an event answers no request.
void UsbmuxdDaemon::broadcast(const Plist& event) {
    for (const auto& session : std::set(sessions_)) {
        if (session->subscribed) {
            session->send(encodeUsbmuxdPlist(event, 0));
        }
    }
}

// The dictionary takes ownership of each node set in it, so only the outermost one is freed by
// Plist.
Plist UsbmuxdDaemon::deviceRecord(const UsbPhone& phone) const {
    Plist properties(plist_new_dict());
    plist_t dict = properties.get();
    plist_dict_set_item(dict, "ConnectionSpeed", plist_new_uint(connectionSpeed));
    plist_dict_set_item(dict, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(dict, "DeviceID", plist_new_uint(phone.deviceId));
    plist_dict_set_item(dict, "LocationID", plist_new_uint(0));
    plist_dict_set_item(dict, "ProductID", plist_new_uint(productId));
    plist_dict_set_item(dict, "SerialNumber", plist_new_string(phone.phone->id().c_str()));
    return properties;
}

Plist UsbmuxdDaemon::attachedEvent(const UsbPhone& phone) const {
    Plist event(plist_new_dict());
    plist_dict_set_item(event.get(), "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(event.get(), "DeviceID", plist_new_uint(phone.deviceId));
    // release() gives the record to the event, which frees it from then on.
    plist_dict_set_item(event.get(), "Properties", deviceRecord(phone).release());
    return event;
}

// Uses the same dictionaries as the Attached event; with no phone attached the array is empty.
Plist UsbmuxdDaemon::deviceList() const {
    Plist reply(plist_new_dict());
    plist_t list = plist_new_array();
    for (const auto& [udid, phone] : phones_) {
        if (phone.deviceId != 0) {
            plist_array_append_item(list, attachedEvent(phone).release());
        }
    }
    plist_dict_set_item(reply.get(), "DeviceList", list);
    return reply;
}

// Replies repeat the request's tag so that the client can match them. A missing or non-string
// MessageType becomes an empty string and ends in the refusal at the bottom.
void UsbmuxdDaemon::handle(const std::shared_ptr<Session>& session, uint32_t tag, plist_t request) {
    const std::string type = plistString(request, "MessageType").value_or("");
    if (type == "Listen") {
        // The result is queued ahead of the events for phones already attached. Later attachments
        // arrive through broadcast(), and as all this runs on one thread, none falls in between.
        session->send(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::ok), tag));
        session->subscribed = true;
        for (const auto& [udid, phone] : phones_) {
            if (phone.deviceId != 0) {
                session->send(encodeUsbmuxdPlist(attachedEvent(phone), 0));
            }
        }
        return;
    }
    if (type == "ListDevices") {
        session->send(encodeUsbmuxdPlist(deviceList(), tag));
        return;
    }
    if (type == "Connect") {
        connect(session, tag, request);
        return;
    }
    if (type == "ReadBUID") {
        Plist reply(plist_new_dict());
        plist_dict_set_item(reply.get(), "BUID",
                            plist_new_string("00000000-0000-4000-8000-00000000CAFE"));
        session->send(encodeUsbmuxdPlist(reply, tag));
        return;
    }
    if (type == "ListListeners") {
        Plist reply(plist_new_dict());
        plist_dict_set_item(reply.get(), "ListenerList", plist_new_array());
        session->send(encodeUsbmuxdPlist(reply, tag));
        return;
    }
    // Pairing records and anything else: the simulated phones need none of it.
    std::cout << "usbmuxd: refused request " << (type.empty() ? "(none)" : type) << std::endl;
    session->send(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::badCommand), tag));
}

void UsbmuxdDaemon::connect(const std::shared_ptr<Session>& session, uint32_t tag,
                            plist_t request) {
    const auto deviceId = plistUnsigned(request, "DeviceID");
    const auto portNumber = plistUnsigned(request, "PortNumber");
    if (!deviceId || !portNumber) {
        session->send(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::badCommand), tag));
        return;
    }
    // An id never given out is a bad device, while one whose phone has since detached is refused
    // further down. After two attachments, id 3 gives badDevice, and id 1, once detached, gives
    // connectionRefused.
    if (*deviceId == 0 || *deviceId > lastDeviceId_) {
        session->send(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::badDevice), tag));
        return;
    }
    Phone* target = nullptr;
    for (const auto& [udid, phone] : phones_) {
        if (phone.deviceId == *deviceId) {
            target = phone.phone;
        }
    }
    // A phone that has gone, or a port it does not listen on, refuses like a closed port.
    if (!target || fromNetworkOrder(*portNumber) != phonePort_) {
        session->send(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::connectionRefused), tag));
        return;
    }
    // The callback keeps the id and not the Phone pointer, so the phone is looked up afresh once
    // the reply is written. If none has that id any more, the socket is destroyed with the
    // callback's argument and the client sees the connection close.
    const uint64_t wanted = *deviceId;
    session->sendThenHandOver(encodeUsbmuxdPlist(makeResultPlist(UsbmuxdResult::ok), tag),
                              [this, wanted](Session::Socket socket) {
                                  // The phone may have been detached while the reply was on its
                                  // way.
                                  for (const auto& [udid, phone] : phones_) {
                                      if (phone.deviceId == wanted) {
                                          phone.phone->addConnection(
                                              PhoneConnection::Socket(std::move(socket)),
                                              Transport::usb);
                                          return;
                                      }
                                  }
                              });
}

}  // namespace lumivar::phone
