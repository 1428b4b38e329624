// guardExceptions: runs a body that must not let an exception escape (a C entry point, a Qt slot,
// an Asio handler, a thread's loop). A guard has a category: whom it tells of an exception (one
// log line, made by the category's report) and what the call gives in place of the body's
// result (its fallback). The report is guarded as well: a line that cannot be made (out of
// memory) is given up, and the failure still ends there.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/system/logger.h"

namespace lumivar {

// What a body threw, for the line that reports it.
class EscapedException {
  public:
    explicit EscapedException(const std::exception* error) noexcept : error_(error) {}

    // False for anything thrown that is not a std::exception.
    [[nodiscard]] bool knownType() const noexcept { return error_ != nullptr; }
    // Its what(), or "an exception of unknown type".
    [[nodiscard]] std::string_view reason() const noexcept {
        return error_ != nullptr ? error_->what() : "an exception of unknown type";
    }

  private:
    const std::exception* error_;
};

// A guard's category: report(const EscapedException&) tells of an exception; fallback is what
// the guarded call gives when its body throws. A body giving void has no fallback: the call
// gives true when the body returned.
template <class Report, class Fallback = void>
struct ExceptionCategory {
    Report report;
    Fallback fallback;
};
template <class Report>
struct ExceptionCategory<Report, void> {
    Report report;
};
template <class Report>
ExceptionCategory(Report) -> ExceptionCategory<Report, void>;
template <class Report, class Fallback>
ExceptionCategory(Report, Fallback) -> ExceptionCategory<Report, Fallback>;

// The report of most categories: "<what> failed: <reason>" as an error line of logger.
struct FailureLine {
    Logger logger;
    std::string_view what;

    void operator()(const EscapedException& escaped) const {
        logger.error(std::string(what) + " failed: " + std::string(escaped.reason()));
    }
};

namespace exception_guard_detail {

template <class Report>
void tell(const Report& report, const EscapedException& escaped) noexcept {
    try {
        report(escaped);
    } catch (...) {
        // Not even the line could be made; the failure still ends here.
    }
}

}  // namespace exception_guard_detail

// The body's result, or the category's fallback when it throws. With a category without
// fallback the body gives void, and the call true when the body returned normally.
template <class Report, class Fallback, class Body>
auto guardExceptions(const ExceptionCategory<Report, Fallback>& category, Body&& body) noexcept {
    using Result = std::conditional_t<std::is_void_v<Fallback>, bool, Fallback>;
    try {
        if constexpr (std::is_void_v<Fallback>) {
            std::forward<Body>(body)();
            return Result{true};
        } else {
            return Result(std::forward<Body>(body)());
        }
    } catch (const std::exception& error) {
        exception_guard_detail::tell(category.report, EscapedException(&error));
    } catch (...) {
        exception_guard_detail::tell(category.report, EscapedException(nullptr));
    }
    if constexpr (std::is_void_v<Fallback>) {
        return Result{false};
    } else {
        return category.fallback;
    }
}

// The common case: "<what> failed: <reason>" in logger's category; true when the body returned.
template <class Body>
bool guardExceptions(const Logger& logger, std::string_view what, Body&& body) noexcept {
    return guardExceptions(ExceptionCategory{FailureLine{logger, what}}, std::forward<Body>(body));
}

}  // namespace lumivar
