// Tests: environment variables set or unset for a scope. When the object goes, each variable it
// changed is as it was before its first change, set to the same value or unset again.
//
// The environment is the process's: setenv races with getenv on any other thread. Make the scope
// before the threads that read the variables start, and let it outlive them.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivar::testing {

class ScopedEnvironment {
  public:
    // A value, or std::nullopt for a variable the scope unsets.
    using Change = std::pair<std::string, std::optional<std::string>>;

    ScopedEnvironment() = default;
    // The changes in order, as set() and unset() would make them.
    ScopedEnvironment(std::initializer_list<Change> changes);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    // For tables of cases where some rows leave the variable out: a null value unsets it.
    void assign(const std::string& name, const char* value);

  private:
    void remember(const std::string& name);

    // The value each changed variable had before the scope first changed it, in that order.
    std::vector<Change> saved_;
};

}  // namespace lumivar::testing
