#include "platform/testing/scoped_environment.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace lumivar::testing {

namespace {

// A test whose environment is not what it asked for would pass or fail for the wrong reason.
void check(int result, const std::string& what) {
    if (result != 0) {
        throw std::system_error(errno, std::system_category(), what);
    }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::initializer_list<Change> changes) {
    for (const auto& [name, value] : changes) {
        if (value) {
            set(name, *value);
        } else {
            unset(name);
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Last changed, first restored; each name appears once, so the order only matters for
    // reading the code, but it keeps a restore the mirror of the changes.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    check(::setenv(name.c_str(), value.c_str(), 1), "cannot set " + name);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    check(::unsetenv(name.c_str()), "cannot unset " + name);
}

void ScopedEnvironment::assign(const std::string& name, const char* value) {
    if (value) {
        set(name, value);
    } else {
        unset(name);
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    const bool known = std::any_of(saved_.begin(), saved_.end(),
                                   [&](const Change& change) { return change.first == name; });
    if (known) {
        return;
    }
    // Copied now: the pointer getenv gives may not survive the next setenv.
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

}  // namespace lumivar::testing
