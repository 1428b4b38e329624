// Owning handles for libpipewire's C objects: each is destroyed by its own function, in the order
// the owner resets them (streams before their core, the core before its context, the context
// before the loop).
#pragma once

#include <pipewire/pipewire.h>

#include <memory>

namespace lumivar {

template <class Object, auto destroy>
struct PipeWireDeleter {
    void operator()(Object* object) const { destroy(object); }
};

inline void destroyRegistry(pw_registry* registry) {
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
}

using ThreadLoopHandle =
    std::unique_ptr<pw_thread_loop, PipeWireDeleter<pw_thread_loop, pw_thread_loop_destroy>>;
using ContextHandle = std::unique_ptr<pw_context, PipeWireDeleter<pw_context, pw_context_destroy>>;
using CoreHandle = std::unique_ptr<pw_core, PipeWireDeleter<pw_core, pw_core_disconnect>>;
using RegistryHandle = std::unique_ptr<pw_registry, PipeWireDeleter<pw_registry, destroyRegistry>>;
using StreamHandle = std::unique_ptr<pw_stream, PipeWireDeleter<pw_stream, pw_stream_destroy>>;

}  // namespace lumivar
