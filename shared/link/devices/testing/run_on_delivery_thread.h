// runOnDeliveryThread: a test's way to read or change the controller of a PhoneLink from its own
// thread: the work is posted to the delivery thread and waited for. Only for threads that run
// no client code (tests); the product itself never waits on the delivery thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "shared/link/devices/phone_link.h"

namespace lumivar::testing {

// Throws when the link refuses the work or it does not run within ten seconds.
template <class Work>
auto runOnDeliveryThread(PhoneLink& link, Work&& work) {
    using Result = decltype(work(link.controller()));
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    const bool posted = link.post([promise, &work](MacDeviceController& controller) {
        try {
            if constexpr (std::is_void_v<Result>) {
                work(controller);
                promise->set_value();
            } else {
                promise->set_value(work(controller));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) {
        throw std::runtime_error("the link refused the work");
    }
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("the delivery thread did not run the work within 10 s");
    }
    return future.get();
}

}  // namespace lumivar::testing
