// Expected<T>: a value, or the text saying why there is none. The shape of C++23's
// std::expected<T, std::string> (has_value, value, error, * and ->), which the C++20 toolchains we
// build with do not all have; Expected<void> for an operation that gives nothing but can fail.
// Failures are made with Unexpected("why").
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumivar {

// The failure side of an Expected: why there is no value.
class Unexpected {
  public:
    explicit Unexpected(std::string error) : error_(std::move(error)) {}

    [[nodiscard]] const std::string& error() const& noexcept { return error_; }
    [[nodiscard]] std::string&& error() && noexcept { return std::move(error_); }

  private:
    std::string error_;
};

namespace expected_detail {

// What value() throws when there is none, as std::expected does: asking for it is a bug of the
// caller, never a way of learning why.
[[noreturn]] inline void throwNoValue(const std::string& error) {
    throw std::logic_error("no value: " + error);
}

}  // namespace expected_detail

template <class T>
class [[nodiscard]] Expected {
    static_assert(!std::is_reference_v<T> && !std::is_same_v<std::remove_cv_t<T>, Unexpected>);

  public:
    using value_type = T;

    // A value, from anything T is made from; implicit only where U converts to T, as with
    // std::expected, so that a returned text never becomes the first member of an aggregate T.
    template <class U = T,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                       !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                                       !std::is_same_v<std::remove_cvref_t<U>, Unexpected>>>
    explicit(!std::is_convertible_v<U&&, T>) Expected(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Expected(Unexpected failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    [[nodiscard]] T& value() & {
        check();
        return *std::get_if<0>(&state_);
    }
    [[nodiscard]] const T& value() const& {
        check();
        return *std::get_if<0>(&state_);
    }
    [[nodiscard]] T&& value() && {
        check();
        return std::move(*std::get_if<0>(&state_));
    }

    // Only when there is no value.
    [[nodiscard]] const std::string& error() const& noexcept {
        return std::get_if<1>(&state_)->error();
    }
    [[nodiscard]] std::string&& error() && noexcept {
        return std::move(*std::get_if<1>(&state_)).error();
    }

    // Only when there is a value.
    [[nodiscard]] T& operator*() & noexcept { return *std::get_if<0>(&state_); }
    [[nodiscard]] const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
    [[nodiscard]] T&& operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    [[nodiscard]] T* operator->() noexcept { return std::get_if<0>(&state_); }
    [[nodiscard]] const T* operator->() const noexcept { return std::get_if<0>(&state_); }

  private:
    void check() const {
        if (!has_value()) {
            expected_detail::throwNoValue(error());
        }
    }

    std::variant<T, Unexpected> state_;
};

template <>
class [[nodiscard]] Expected<void> {
  public:
    using value_type = void;

    // Success.
    Expected() = default;
    Expected(Unexpected failure) : failure_(std::move(failure)) {}

    [[nodiscard]] bool has_value() const noexcept { return !failure_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    void value() const {
        if (failure_) {
            expected_detail::throwNoValue(failure_->error());
        }
    }

    // Only when it failed.
    [[nodiscard]] const std::string& error() const& noexcept { return failure_->error(); }
    [[nodiscard]] std::string&& error() && noexcept { return std::move(*failure_).error(); }

  private:
    std::optional<Unexpected> failure_;
};

}  // namespace lumivar
