#include "shared/link/devices/phone_link.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "shared/link/devices/phone_messages.h"

namespace lumivar {
namespace {

// The process's link once shared() made it; it is never destroyed.
std::atomic<std::shared_ptr<PhoneLink>*> sharedLink{nullptr};

}  // namespace

std::shared_ptr<PhoneLink> PhoneLink::create(std::unique_ptr<PeerChannel> channel,
                                             MacDeviceController::AppSource appSource) {
    auto link = std::make_shared<PhoneLink>(Token{}, std::move(channel));
    link->controller_ = MacDeviceController::create(*link->channel_, std::move(appSource));
    return link;
}

std::shared_ptr<PhoneLink> PhoneLink::open(LinkChannelConfig config,
                                           std::shared_ptr<Dispatcher> dispatcher,
                                           MacDeviceController::AppSource appSource) {
    // The controller reads the phone's messages; the channel drops the rest as they arrive.
    config.delivered = phoneMessageTypes();
    auto channel = std::make_unique<LinkChannel>(std::move(config));
    channel->setDispatcher(std::move(dispatcher));
    return create(std::move(channel), std::move(appSource));
}

std::shared_ptr<PhoneLink> PhoneLink::shared() {
    static std::shared_ptr<PhoneLink>* const instance = [] {
        auto* link = new std::shared_ptr<PhoneLink>(open(LinkChannelConfig::fromEnvironment()));
        std::atexit([] { (*instance)->stopForExit(); });
        sharedLink.store(link);
        return link;
    }();
    return *instance;
}

PhoneLink::PhoneLink(Token, std::unique_ptr<PeerChannel> channel) : channel_(std::move(channel)) {}

PhoneLink::~PhoneLink() {
    // The channel goes first: once it is destroyed no callback or posted work can reach the
    // controller, which is then let go with nothing running on it.
    channel_.reset();
}

bool PhoneLink::post(std::function<void(MacDeviceController&)> work) {
    // The controller lives as long as the channel that runs the work.
    return channel_->post(
        [controller = controller_.get(), work = std::move(work)] { work(*controller); });
}

void PhoneLink::stopForExit() {
    if (auto* channel = dynamic_cast<LinkChannel*>(channel_.get())) {
        channel->stopForExit();
    }
}

void PhoneLink::stop() {
    if (auto* channel = dynamic_cast<LinkChannel*>(channel_.get())) {
        channel->stop();
    }
}

void PhoneLink::stopShared() {
    if (std::shared_ptr<PhoneLink>* link = sharedLink.load()) {
        (*link)->stop();
    }
}

uint64_t PhoneLink::videoFramesDropped() const {
    if (const auto* channel = dynamic_cast<const LinkChannel*>(channel_.get())) {
        return channel->videoFramesDropped();
    }
    return 0;
}

}  // namespace lumivar
