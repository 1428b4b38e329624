// PipeWireConnection: the thread that runs PipeWire's loop, the context and the core connection
// on it, and the nodes published there. It connects on its own thread, retries with back-off
// (100 ms doubling to 2 s) while PipeWire is away, and makes every node again on each new core.
// It counts each node's consumers from the registry's links, and tells a consumer whose link to a
// node failed (no format in common, say) why, as an error on the consumer's own node: PipeWire
// leaves such a link in its error state and the consumer waiting without a word. Shared by
// PipeWireCameras and its nodes, so that the loop outlives the last node; destroy both away from
// PipeWire's thread.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "shared/records/active_app.h"

#include "tools/camera/pipewire/pipewire_handles.h"

namespace lumivar {

class PipeWireCameraNode;

class PipeWireConnection : public std::enable_shared_from_this<PipeWireConnection> {
  public:
    using Report = std::function<void(const std::string& line)>;

    // Null when not even the loop could be made (out of memory, PipeWire's modules missing).
    [[nodiscard]] static std::shared_ptr<PipeWireConnection> start(Report report);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Holds the loop's lock (recursive) for a scope: every PipeWire call outside the loop's own
    // callbacks happens under it.
    class Lock {
      public:
        explicit Lock(const PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pw_thread_loop* loop_;
    };

    // Both under the lock. A node added while connected gets its stream at once; a node removes
    // itself before it goes, so the loop never sees a node that is gone.
    void add(PipeWireCameraNode& node);
    void remove(const PipeWireCameraNode& node);

    [[nodiscard]] bool isConnected() const;
    // Links from the node with this id to consumers, as the registry shows them, but for failed
    // ones; under the lock.
    [[nodiscard]] int linksFrom(uint32_t nodeId) const;
    // What a PipeWire client says of its application: its application.name, else its program's
    // file name; the app id the camera portal gave it (pipewire.access.portal.app_id), else its
    // own application.id; its application.process.binary. Each bounded.
    struct ClientApplication {
        std::string name;
        std::string appId;
        std::string program;
        auto operator<=>(const ClientApplication&) const = default;
    };
    // Those of the PipeWire clients whose nodes those links go to, each once; under the lock.
    [[nodiscard]] std::vector<ClientApplication> applicationsLinkedFrom(uint32_t nodeId) const;
    // The applications as users know them, each once, sorted: the name and icon of the desktop
    // entry for the client's app id or program, else its name without an icon. Reads desktop
    // entries the first time it meets a client's application, so never under the lock; any
    // thread.
    [[nodiscard]] std::vector<ActiveApp> identify(
        const std::vector<ClientApplication>& clients) const;

    // Each client bound to hear its properties change; hook and proxy go with its global.
    struct ClientWatch {
        PipeWireConnection* connection = nullptr;
        uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    // Each link from one of the nodes, bound to hear its state; hook and proxy go with its global.
    struct LinkWatch {
        PipeWireConnection* connection = nullptr;
        uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        // The consumer was told once; a link's error state is its last.
        bool refused = false;
    };

    // Called by the loop's C callbacks only.
    void retryDue();
    void coreFailed(uint32_t id, int result, const char* message);
    void linkAppeared(uint32_t id, const spa_dict* props);
    void nodeAppeared(uint32_t id, const spa_dict* props);
    void clientAppeared(uint32_t id, const spa_dict* props);
    // A client's properties now: a portal client names its application only after it connected.
    void clientChanged(uint32_t id, const spa_dict* props);
    void linkChanged(uint32_t id, const pw_link_info& info);
    void globalRemoved(uint32_t id);

  private:
    explicit PipeWireConnection(Report report);
    [[nodiscard]] bool makeLoop();
    void connect();
    void disconnect();
    void scheduleRetry(std::chrono::milliseconds delay);
    void refreshConsumers();
    // A consumer that ends without giving back the buffers it holds (killed, or closed in the
    // middle of a frame) leaves them lent for as long as the node keeps its buffers, which it
    // does from one consumer to the next: each such departure leaves fewer free buffers, until
    // frames drop or stop. Suspended, as the session manager does with an idle node after a
    // few seconds, the node lets its buffers go and the next consumer gets a fresh set.
    void suspend(uint32_t nodeId);
    void say(const std::string& line) const;

    enum class Reported { nothing, connected, absent, lost };

    Report report_;
    ThreadLoopHandle loop_;
    ContextHandle context_;
    CoreHandle core_;
    RegistryHandle registry_;
    // Belongs to the loop; removed from it before the loop goes.
    spa_source* retryTimer_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    std::chrono::milliseconds backoff_{100};
    Reported reported_ = Reported::nothing;
    bool connected_ = false;
    // Not owned: each node is in the list from add() to remove().
    std::vector<PipeWireCameraNode*> nodes_;
    struct LinkEnds {
        uint32_t output = 0;
        uint32_t input = 0;
        // In PipeWire's error state, which it never leaves: its consumer gets nothing, so it
        // counts as none (nor keeps new plug-ins waiting) while it stays.
        bool failed = false;
    };
    // Every link the registry shows, by id; the client of every node, and the application of
    // every client.
    std::map<uint32_t, LinkEnds> links_;
    std::map<uint32_t, uint32_t> nodeClients_;
    std::map<uint32_t, ClientApplication> clientApplications_;
    // What identify found for each client application met, under its own mutex; cleared when
    // it grows past a bound, as clients with ever new names could make it.
    mutable std::mutex identitiesMutex_;
    mutable std::map<ClientApplication, ActiveApp> identities_;
    std::map<uint32_t, std::unique_ptr<ClientWatch>> clientWatches_;
    void unwatchClient(uint32_t id);
    std::map<uint32_t, std::unique_ptr<LinkWatch>> linkWatches_;
    void watchLink(uint32_t id);
    void unwatchLink(uint32_t id);
    [[nodiscard]] PipeWireCameraNode* nodeWithId(uint32_t id) const;
    // Sends the consumer node's client the reason its link from node failed, and says so.
    void refuse(const PipeWireCameraNode& node, uint32_t consumerNode, const char* linkError);
};

}  // namespace lumivar
