// Tests and screenshots: headless Chromium driven over the DevTools protocol's pipe. The
// browser's first page is attached at start; a test navigates it, reads what the page holds by
// evaluating expressions (reading only), hides the page behind another tab of its window and
// shows it again, sets the size of a phone's screen and takes screenshots. Every call waits for
// its reply within a deadline; the events the browser sends on the way are let go.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system/expected.h"
#include "platform/testing/child_process.h"
#include "platform/testing/devtools_pipe.h"

namespace lumivar::webphone::testing {

class HeadlessBrowser {
  public:
    // Starts chromium --headless with args (its sandbox off when running as root, which it
    // refuses) and environment entries, and attaches its first page.
    static Expected<std::unique_ptr<HeadlessBrowser>> start(
        const std::vector<std::string>& args, const std::vector<std::string>& environment);
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;
    ~HeadlessBrowser();

    // One command to the browser, or, with toPage, to the attached page; its result, or the
    // error the browser answered.
    Expected<nlohmann::json> call(const std::string& method,
                                  const nlohmann::json& params = nlohmann::json::object(),
                                  bool toPage = false);

    Expected<void> navigate(const std::string& url);
    // The value of a JavaScript expression in the page, promises awaited.
    Expected<nlohmann::json> evaluate(const std::string& expression);
    // Evaluates expression until it is true; false at the deadline.
    bool waitUntil(const std::string& expression, std::chrono::milliseconds timeout);

    // As when the phone's user switches to another tab or app: another tab comes to the front
    // of the page's window, and the page is hidden (document.visibilityState "hidden").
    Expected<void> hidePage();
    // The page's tab in front again.
    Expected<void> showPage();

    // The PNG of what the page shows.
    Expected<std::string> screenshot();

  private:
    HeadlessBrowser(lumivar::testing::ChildProcess process,
                    std::unique_ptr<lumivar::testing::DevToolsPipe> pipe);
    Expected<void> attachFirstPage();

    lumivar::testing::ChildProcess process_;
    std::unique_ptr<lumivar::testing::DevToolsPipe> pipe_;
    int nextId_ = 0;
    std::string pageTarget_;
    std::string pageSession_;
    std::string otherTab_;
};

}  // namespace lumivar::webphone::testing
