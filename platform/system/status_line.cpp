#include "platform/system/status_line.h"

#include <cstdio>
#include <mutex>

#include "platform/system/internal/broken_pipe_guard.h"

namespace lumivar {

namespace {

// Never destroyed, so lines may be printed while the process exits. The mutex is held while a
// line is written, so lines never mix and a replaced route is not called after the swap.
struct Routing {
    std::mutex mutex;
    StatusLineRoute route;
};
Routing& routing() {
    static auto* state = new Routing;
    return *state;
}

std::string oneLine(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    std::string text(line);
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = '?';
        }
    }
    return text;
}

// Through stdio, so the lines keep their order with what the host prints there itself.
void writeToStandardOutput(const std::string& line) {
    const platform::BrokenPipeGuard guard;
    flockfile(stdout);
    fwrite_unlocked(line.data(), 1, line.size(), stdout);
    fputc_unlocked('\n', stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

}  // namespace

void printStatusLine(std::string_view line) noexcept {
    try {
        const std::string text = oneLine(line);
        Routing& state = routing();
        std::lock_guard lock(state.mutex);
        if (state.route) {
            state.route(text);
        } else {
            writeToStandardOutput(text);
        }
    } catch (...) {
        // A status line is never worth failing the caller for.
    }
}

StatusLineRoute setStatusLineRoute(StatusLineRoute route) {
    Routing& state = routing();
    std::lock_guard lock(state.mutex);
    std::swap(state.route, route);
    return route;
}

StatusLineRoute discardStatusLines() {
    return setStatusLineRoute([](std::string_view) {});
}

struct StatusLineCapture::Lines {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

StatusLineCapture::StatusLineCapture() : lines_(std::make_shared<Lines>()) {
    previous_ = setStatusLineRoute([lines = lines_](std::string_view line) {
        std::lock_guard lock(lines->mutex);
        lines->lines.emplace_back(line);
    });
}

StatusLineCapture::~StatusLineCapture() {
    setStatusLineRoute(std::move(previous_));
}

std::vector<std::string> StatusLineCapture::lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->lines;
}

}  // namespace lumivar
