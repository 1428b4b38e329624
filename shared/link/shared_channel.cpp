#include "shared/link/shared_channel.h"

#include <cstdlib>

#include "shared/link/link_channel.h"

namespace lumivar {
namespace {

LinkChannel& sharedLinkChannel() {
    // Never destroyed: code on other threads (a host application's, libusbmuxd's) may still reach
    // it while the process ends.
    static LinkChannel* const instance = [] {
        auto* channel = new LinkChannel(LinkChannelConfig::fromEnvironment());
        std::atexit([] { sharedLinkChannel().stopForExit(); });
        return channel;
    }();
    return *instance;
}

}  // namespace

PeerChannel& sharedChannel() {
    return sharedLinkChannel();
}

void setSharedChannelDispatcher(std::shared_ptr<Dispatcher> dispatcher) {
    sharedLinkChannel().setDispatcher(std::move(dispatcher));
}

}  // namespace lumivar
