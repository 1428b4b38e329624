/*
 * Keeps one connection to PipeWire going on a threaded loop and joins what the registry announces
 * to the camera nodes. The retry timer drives it: connect() attaches the registered nodes, a
 * broken connection re-arms the timer, and the next tick takes everything down and connects again.
 * Links, nodes and clients are matched by id to count a node's consumers, name their applications
 * and tell a refused one why. This state belongs to the loop, so code outside its callbacks must
 * hold Lock; only the identity cache has its own mutex.
 */
#include "tools/camera/pipewire/pipewire_connection.h"

#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

#include "platform/system/desktop_application.h"
#include "tools/camera/pipewire/link_refusal.h"
#include "tools/camera/pipewire/pipewire_camera_node.h"

namespace lumivar {
namespace {

// Failed attempts double the wait up to the cap: 100, 200, 400, 800, 1600, then 2000 ms for as
// long as PipeWire is away.
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kLastBackoff{2000};
// A client names its application as it likes: what is kept of it is bounded.
constexpr size_t kMaxClientText = 1024;
// Client applications whose desktop identity is kept; a handful in any real session.
constexpr size_t kMaxIdentities = 256;

// A property's text when it is there, not empty and within kMaxClientText; else empty.
std::string boundedProperty(const spa_dict* props, const char* key) {
    const char* text = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    if (text == nullptr || std::strlen(text) > kMaxClientText) {
        return {};
    }
    return text;
}

// data is the pointer handed over when the timer or listener was added, here the connection
// itself.
PipeWireConnection& self(void* data) {
    return *static_cast<PipeWireConnection*>(data);
}

// A property holding an object id, such as link.output.node; none when absent or not a number.
std::optional<uint32_t> idProperty(const spa_dict* props, const char* key) {
    const char* text = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    // The whole text must be a number: "42" gives 42, while "" and "42x" give none.
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<uint32_t>(id);
}

void onClientInfo(void* data, const pw_client_info* info) {
    auto& watch = *static_cast<PipeWireConnection::ClientWatch*>(data);
    if (info != nullptr) {
        watch.connection->clientChanged(watch.id, info->props);
    }
}

// Callbacks left null are skipped by PipeWire, so only the events handled here are set. The table
// is static because the listener keeps a pointer to it.
const pw_client_events kClientEvents = [] {
    pw_client_events events{};
    events.version = PW_VERSION_CLIENT_EVENTS;
    events.info = onClientInfo;
    return events;
}();

void onLinkInfo(void* data, const pw_link_info* info) {
    auto& watch = *static_cast<PipeWireConnection::LinkWatch*>(data);
    if (info == nullptr) {
        return;
    }
    // No exception may leave through PipeWire's C frames, which cannot unwind it.
    try {
        watch.connection->linkChanged(watch.id, *info);
    } catch (...) {
        // Out of memory for the consumer's message: it goes on waiting, as without it.
    }
}

const pw_link_events kLinkEvents = [] {
    pw_link_events events{};
    events.version = PW_VERSION_LINK_EVENTS;
    events.info = onLinkInfo;
    return events;
}();

void onRetry(void* data, uint64_t /*expirations*/) {
    self(data).retryDue();
}

void onCoreError(void* data, uint32_t id, int /*seq*/, int result, const char* message) {
    self(data).coreFailed(id, result, message);
}

void onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
              uint32_t /*version*/, const spa_dict* props) {
    if (type == nullptr) {
        return;
    }
    // Other kinds of objects, such as ports and devices, are ignored.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        self(data).linkAppeared(id, props);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        self(data).nodeAppeared(id, props);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        self(data).clientAppeared(id, props);
    }
}

void onGlobalRemove(void* data, uint32_t id) {
    self(data).globalRemoved(id);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    events.global_remove = onGlobalRemove;
    return events;
}();

}  // namespace

PipeWireConnection::Lock::Lock(const PipeWireConnection& connection)
    : loop_(connection.loop_.get()) {
    // While this is held the loop's thread runs no callbacks. Lock keeps only the loop's pointer,
    // so the connection must outlive it.
    pw_thread_loop_lock(loop_);
}

PipeWireConnection::Lock::~Lock() {
    pw_thread_loop_unlock(loop_);
}

PipeWireConnection::PipeWireConnection(Report report) : report_(std::move(report)) {}

std::shared_ptr<PipeWireConnection> PipeWireConnection::start(Report report) {
    pw_init(nullptr, nullptr);
    auto connection =
        std::shared_ptr<PipeWireConnection>(new PipeWireConnection(std::move(report)));
    // A half-built connection is destroyed on return; the destructor copes with a missing context
    // or timer.
    if (!connection->makeLoop()) {
        return nullptr;
    }
    return connection;
}

bool PipeWireConnection::makeLoop() {
    loop_.reset(pw_thread_loop_new("lumivar-pipewire", nullptr));
    if (!loop_) {
        return false;
    }
    context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
    if (!context_) {
        return false;
    }
    retryTimer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_.get()), onRetry, this);
    if (retryTimer_ == nullptr) {
        return false;
    }
    // The first attempt runs on the loop's thread too, so that the caller never waits for it.
    scheduleRetry(std::chrono::milliseconds(0));
    // The thread starts last, so all the setup above happens before anything else can touch it and
    // needs no lock.
    return pw_thread_loop_start(loop_.get()) == 0;
}

PipeWireConnection::~PipeWireConnection() {
    if (!loop_) {
        return;
    }
    // The loop's thread may be inside a callback, so the teardown of shared state waits for the
    // lock.
    pw_thread_loop_lock(loop_.get());
    disconnect();
    if (retryTimer_ != nullptr) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_.get()), retryTimer_);
        retryTimer_ = nullptr;
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock must be given
    // back first.
    pw_thread_loop_unlock(loop_.get());
    pw_thread_loop_stop(loop_.get());
    // The context was made on the loop and has to go before it.
    context_.reset();
    loop_.reset();
}

// The caller holds Lock. Without a core the node just waits in the list until connect() attaches
// it. Between a loss and the retry the old core is still set; a node attached to it then is
// detached and attached anew with the others.
void PipeWireConnection::add(PipeWireCameraNode& node) {
    nodes_.push_back(&node);
    if (core_) {
        node.attach(*core_);
    }
}

// Only forgets the pointer, since the list owns nothing. It must happen under Lock before the node
// is gone, or the loop would call into a destroyed node.
void PipeWireConnection::remove(const PipeWireCameraNode& node) {
    std::erase(nodes_, &node);
}

bool PipeWireConnection::isConnected() const {
    Lock lock(*this);
    return connected_;
}

int PipeWireConnection::linksFrom(uint32_t nodeId) const {
    // PW_ID_ANY names no particular node, so nothing can be linked from it.
    if (nodeId == PW_ID_ANY) {
        return 0;
    }
    return static_cast<int>(std::count_if(links_.begin(), links_.end(), [&](const auto& link) {
        return link.second.output == nodeId && !link.second.failed;
    }));
}

void PipeWireConnection::retryDue() {
    // After a loss the old core is still here, because coreFailed could not remove it; after a
    // failed attempt there is none.
    if (core_) {
        disconnect();
    }
    connect();
}

void PipeWireConnection::connect() {
    core_.reset(pw_context_connect(context_.get(), nullptr, 0));
    if (!core_) {
        // Read at once, before another call can overwrite errno.
        const int error = errno;
        // One line per outage: absent means this was already said, and lost means coreFailed has
        // told of it.
        if (reported_ != Reported::absent && reported_ != Reported::lost) {
            say(std::string("PipeWire is not running (") + std::strerror(error) +
                "); trying again until it is");
            reported_ = Reported::absent;
        }
        // The current delay is used first and doubled afterwards for the next failure.
        scheduleRetry(backoff_);
        backoff_ = std::min(backoff_ * 2, kLastBackoff);
        return;
    }
    pw_core_add_listener(core_.get(), &coreListener_, &kCoreEvents, this);
    registry_.reset(pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0));
    if (registry_) {
        pw_registry_add_listener(registry_.get(), &registryListener_, &kRegistryEvents, this);
    }
    connected_ = true;
    backoff_ = kFirstBackoff;
    for (auto* node : nodes_) {
        node->attach(*core_);
    }
    say("connected to PipeWire");
    reported_ = Reported::connected;
}

// Goes from the users to the source: nodes and watches let go while the core still exists, then
// the registry, then the core, since their proxies belong to it. It must run under the lock or on
// the loop's thread, but not inside a core callback.
void PipeWireConnection::disconnect() {
    for (auto* node : nodes_) {
        node->detach();
    }
    links_.clear();
    nodeClients_.clear();
    clientApplications_.clear();
    // unwatchClient erases the entry, so begin() is looked up afresh each time and no iterator
    // outlives its element.
    while (!clientWatches_.empty()) {
        unwatchClient(clientWatches_.begin()->first);
    }
    while (!linkWatches_.empty()) {
        unwatchLink(linkWatches_.begin()->first);
    }
    if (registry_) {
        // The hook comes off before its object goes, so no event can reach this connection
        // afterwards.
        spa_hook_remove(&registryListener_);
        registry_.reset();
    }
    if (core_) {
        spa_hook_remove(&coreListener_);
        core_.reset();
    }
    connected_ = false;
}

void PipeWireConnection::coreFailed(uint32_t id, int result, const char* message) {
    // Once the loss is noted, further errors from the same dead core are ignored, so it is
    // reported and scheduled once.
    if (id != PW_ID_CORE || !connected_) {
        return;
    }
    // Only a broken connection ends it. The server also reports a request that crossed the
    // removal of its object ("unknown resource"), as when a consumer's client goes while we bind
    // it; it serves on, and so do we.
    if (result != -EPIPE) {
        say(std::string("PipeWire refused a request (") +
            (message != nullptr ? message : spa_strerror(result)) + "); serving on");
        return;
    }
    // The core cannot go inside its own callback: the retry timer takes it down and connects
    // again.
    connected_ = false;
    say(std::string("lost the connection to PipeWire (") +
        (message != nullptr ? message : spa_strerror(result)) + "); reconnecting");
    reported_ = Reported::lost;
    // The first attempt comes after 100 ms; if that one fails, the next wait is 200 ms.
    scheduleRetry(kFirstBackoff);
    backoff_ = kFirstBackoff * 2;
}

void PipeWireConnection::linkAppeared(uint32_t id, const spa_dict* props) {
    const auto output = idProperty(props, PW_KEY_LINK_OUTPUT_NODE);
    if (!output) {
        return;
    }
    // Every link with an output node is recorded, but only those from this connection's own nodes
    // are watched for errors. A missing input node is kept as PW_ID_ANY, and the link still counts
    // as a consumer.
    links_[id] = LinkEnds{*output, idProperty(props, PW_KEY_LINK_INPUT_NODE).value_or(PW_ID_ANY)};
    if (nodeWithId(*output) != nullptr) {
        watchLink(id);
    }
    refreshConsumers();
}

void PipeWireConnection::watchLink(uint32_t id) {
    if (!registry_ || linkWatches_.contains(id)) {
        return;
    }
    // On the heap, because PipeWire keeps the addresses of the listener and the watch, which must
    // not move when the map changes.
    auto watch = std::make_unique<LinkWatch>();
    watch->connection = this;
    watch->id = id;
    watch->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_.get(), id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
    // Without a proxy the link still counts as a consumer; only its errors go unseen.
    if (watch->proxy == nullptr) {
        return;
    }
    pw_link_add_listener(reinterpret_cast<pw_link*>(watch->proxy), &watch->listener, &kLinkEvents,
                         watch.get());
    linkWatches_[id] = std::move(watch);
}

void PipeWireConnection::unwatchLink(uint32_t id) {
    const auto found = linkWatches_.find(id);
    if (found == linkWatches_.end()) {
        return;
    }
    // The listener is taken off first, so destroying the proxy cannot call back into a watch about
    // to be freed.
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    linkWatches_.erase(found);
}

PipeWireCameraNode* PipeWireConnection::nodeWithId(uint32_t id) const {
    if (id == PW_ID_ANY) {
        return nullptr;
    }
    const auto found =
        std::find_if(nodes_.begin(), nodes_.end(),
                     [&](const PipeWireCameraNode* node) { return node->nodeId() == id; });
    return found == nodes_.end() ? nullptr : *found;
}

void PipeWireConnection::linkChanged(uint32_t id, const pw_link_info& info) {
    const auto watch = linkWatches_.find(id);
    // Only a link's first error is acted on: refused stays set in the watch, so repeated info
    // events do not tell the consumer again.
    if (info.state != PW_LINK_STATE_ERROR || watch == linkWatches_.end() ||
        watch->second->refused) {
        return;
    }
    const PipeWireCameraNode* node = nodeWithId(info.output_node_id);
    if (node == nullptr) {
        return;
    }
    watch->second->refused = true;
    if (const auto link = links_.find(id); link != links_.end()) {
        // The failed link stays in the map until the registry removes it, but no longer counts as
        // a consumer.
        link->second.failed = true;
    }
    refuse(*node, info.input_node_id, info.error);
    refreshConsumers();
}

// Finds the application behind a link by two steps: input node to client id, then client id to its
// name and proxy. If either the client or its proxy is unknown, the message goes only to the
// report.
void PipeWireConnection::refuse(const PipeWireCameraNode& node, uint32_t consumerNode,
                                const char* linkError) {
    const std::string message =
        linkRefusal(node.description(), node.offered(), linkError != nullptr ? linkError : "");
    // For example "node 57", replaced below by the application's name when that is known.
    std::string consumer = "node " + std::to_string(consumerNode);
    const auto client = nodeClients_.find(consumerNode);
    if (client == nodeClients_.end()) {
        say("could not tell " + consumer + ": " + message);
        return;
    }
    if (const auto application = clientApplications_.find(client->second);
        application != clientApplications_.end()) {
        consumer = application->second.name;
    }
    const auto watch = clientWatches_.find(client->second);
    if (watch == clientWatches_.end()) {
        say("could not tell " + consumer + ": " + message);
        return;
    }
    // The client's error method hands the error to the client's object with this global id: its
    // stream reports the text as an error, as it does the session manager's "no node available".
    pw_client_error(reinterpret_cast<pw_client*>(watch->second->proxy), consumerNode, -EINVAL,
                    message.c_str());
    say("told " + consumer + ": " + message);
}

void PipeWireConnection::nodeAppeared(uint32_t id, const spa_dict* props) {
    if (const auto client = idProperty(props, PW_KEY_CLIENT_ID)) {
        nodeClients_[id] = *client;
    }
}

void PipeWireConnection::clientAppeared(uint32_t id, const spa_dict* props) {
    // The registry's properties are used at once; the info event that follows binding brings the
    // client's own and replaces them.
    clientChanged(id, props);
    if (!registry_ || clientWatches_.contains(id)) {
        return;
    }
    auto watch = std::make_unique<ClientWatch>();
    watch->connection = this;
    watch->id = id;
    watch->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_.get(), id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (watch->proxy == nullptr) {
        return;
    }
    pw_client_add_listener(reinterpret_cast<pw_client*>(watch->proxy), &watch->listener,
                           &kClientEvents, watch.get());
    clientWatches_[id] = std::move(watch);
}

void PipeWireConnection::clientChanged(uint32_t id, const spa_dict* props) {
    ClientApplication application;
    application.program = boundedProperty(props, PW_KEY_APP_PROCESS_BINARY);
    application.name = boundedProperty(props, PW_KEY_APP_NAME);
    if (application.name.empty()) {
        // With no name given, the program's file name stands in: "/usr/bin/viewer" becomes
        // "viewer".
        application.name = std::filesystem::path(application.program).filename().string();
    }
    if (application.name.empty()) {
        // An update without name or program leaves any earlier entry for this client as it was.
        return;
    }
    // The portal sets its key on the clients it lets in, and a client cannot change it; a
    // client's own application.id is only what it says.
    application.appId = boundedProperty(props, "pipewire.access.portal.app_id");
    if (application.appId.empty()) {
        application.appId = boundedProperty(props, PW_KEY_APP_ID);
    }
    clientApplications_[id] = std::move(application);
}

void PipeWireConnection::unwatchClient(uint32_t id) {
    const auto found = clientWatches_.find(id);
    if (found == clientWatches_.end()) {
        return;
    }
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    clientWatches_.erase(found);
}

// The caller must hold Lock. The set merges equal applications, so one with two links to the node
// is listed once; links whose client is not known yet are left out.
std::vector<PipeWireConnection::ClientApplication> PipeWireConnection::applicationsLinkedFrom(
    uint32_t nodeId) const {
    std::set<ClientApplication> applications;
    for (const auto& [id, ends] : links_) {
        if (nodeId == PW_ID_ANY || ends.output != nodeId || ends.failed) {
            continue;
        }
        const auto client = nodeClients_.find(ends.input);
        if (client == nodeClients_.end()) {
            continue;
        }
        const auto application = clientApplications_.find(client->second);
        if (application != clientApplications_.end()) {
            applications.insert(application->second);
        }
    }
    return {applications.begin(), applications.end()};
}

std::vector<ActiveApp> PipeWireConnection::identify(
    const std::vector<ClientApplication>& clients) const {
    std::set<std::pair<std::string, std::string>> apps;
    // This cache has its own mutex, as it is no part of the loop's state and works on copies of
    // the clients.
    std::lock_guard lock(identitiesMutex_);
    for (const ClientApplication& client : clients) {
        auto known = identities_.find(client);
        if (known == identities_.end()) {
            if (identities_.size() >= kMaxIdentities) {
                // A full cache is emptied whole and fills again. Results already gathered are not
                // affected, because apps holds copies of the texts.
                identities_.clear();
            }
            // Without a desktop entry the client's own name is used, with no icon.
            ActiveApp app{client.name, ""};
            if (const auto entry = desktopApplication(client.appId, client.program)) {
                app.name = entry->localizedName.value_or(client.name);
                app.iconPath = entry->iconPath;
            }
            known = identities_.emplace(client, std::move(app)).first;
        }
        // Clients that resolve to the same name and icon become one entry, and the set gives them
        // back sorted by name.
        apps.emplace(known->second.name, known->second.iconPath);
    }
    std::vector<ActiveApp> sorted;
    for (const auto& [name, iconPath] : apps) {
        sorted.push_back(ActiveApp{name, iconPath});
    }
    return sorted;
}

// The event carries only an id, not its kind, so every map is tried; where the id is unknown the
// call does nothing.
void PipeWireConnection::globalRemoved(uint32_t id) {
    nodeClients_.erase(id);
    clientApplications_.erase(id);
    unwatchClient(id);
    unwatchLink(id);
    if (links_.erase(id) > 0) {
        refreshConsumers();
    }
}

void PipeWireConnection::refreshConsumers() {
    for (auto* node : nodes_) {
        // Read before setConsumers overwrites it: only the step from some consumers to none
        // suspends the node, so an idle node is not suspended at each link change.
        const int before = node->consumers();
        const int now = linksFrom(node->nodeId());
        node->setConsumers(now);
        if (before > 0 && now == 0) {
            suspend(node->nodeId());
        }
    }
}

void PipeWireConnection::suspend(uint32_t nodeId) {
    if (!registry_ || nodeId == PW_ID_ANY) {
        return;
    }
    // The command is sent through the registry like any client's, with a proxy that exists just
    // for this one call.
    auto* node = static_cast<pw_node*>(
        pw_registry_bind(registry_.get(), nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node == nullptr) {
        return;
    }
    const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    pw_node_send_command(node, &suspend);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
}

void PipeWireConnection::scheduleRetry(std::chrono::milliseconds delay) {
    // A zero value would disarm the timer: the soonest is one nanosecond.
    timespec value{};
    // 1600 ms becomes 1 s and 600000001 ns, and 0 becomes 0 s and 1 ns. The time is relative and
    // has no interval, so the timer fires once, and setting it again replaces a pending attempt.
    value.tv_sec = static_cast<time_t>(delay.count() / 1000);
    value.tv_nsec = static_cast<long>((delay.count() % 1000) * 1000000) + 1;
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_.get()), retryTimer_, &value, nullptr, false);
}

// Runs the callback on the loop's thread, so a slow report holds up PipeWire's events and the
// other nodes.
void PipeWireConnection::say(const std::string& line) const {
    if (!report_) {
        return;
    }
    try {
        report_(line);
    } catch (...) {
        // A report that fails must not take PipeWire's thread down with it.
    }
}

}  // namespace lumivar
