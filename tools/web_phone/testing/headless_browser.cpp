/*
 * Drives a Chromium child process with JSON commands over a pipe, one command at a time. start()
 * makes the pipe, launches the browser with its end and attaches the first page, so the object it
 * returns is ready for use. Navigation, evaluation, hiding and screenshots all go through call(),
 * which numbers a command, sends it and drops messages until the reply with that number comes.
 * Because call() reads the shared pipe itself, two calls must not overlap. Commands for the page
 * carry the session id that attachFirstPage() stored.
 */
#include "tools/web_phone/testing/headless_browser.h"

#include <openssl/evp.h>

#include <thread>

#include "platform/system/effective_user.h"

namespace lumivar::webphone::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a 2-core machine running sanitizer builds beside the browser.
constexpr auto kReplyPatience = 60s;

Expected<std::string> fromBase64(const std::string& text) {
    // Four characters make three bytes, so the buffer below fits the decoder's output exactly.
    // Empty text passes and gives empty bytes.
    if (text.size() % 4 != 0) {
        return Unexpected("not base64");
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    const int made = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    if (made < 0) {
        return Unexpected("not base64");
    }
    // EVP_DecodeBlock counts the padding as bytes.
    size_t size = static_cast<size_t>(made);
    // "QQ==" decodes to a count of 3; its two padding signs take that down to the 1 byte it stands
    // for.
    for (size_t at = text.size(); at > 0 && text[at - 1] == '=' && size > 0; --at) {
        --size;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

HeadlessBrowser::HeadlessBrowser(lumivar::testing::ChildProcess process,
                                 std::unique_ptr<lumivar::testing::DevToolsPipe> pipe)
    : process_(std::move(process)), pipe_(std::move(pipe)) {}

// The close command's id 0 can't be mistaken for one of call()'s, which begin at 1. Its reply
// isn't read, and a failed send is ignored since terminate() follows.
HeadlessBrowser::~HeadlessBrowser() {
    // Asked to close first, so that it leaves its profile tidy; ended in any case.
    (void)pipe_->send(R"({"id":0,"method":"Browser.close"})", 1s);
    process_.terminate();
}

Expected<std::unique_ptr<HeadlessBrowser>> HeadlessBrowser::start(
    const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    auto pipe = std::make_unique<lumivar::testing::DevToolsPipe>();
    std::vector<std::string> all = {"--headless", "--remote-debugging-pipe"};
    if (hasAdministratorRights()) {
        all.push_back("--no-sandbox");  // its sandbox refuses to run as root
    }
    all.insert(all.end(), args.begin(), args.end());
    // Gives the browser a page at once, which attachFirstPage() then looks for.
    all.push_back("about:blank");
    // With --remote-debugging-pipe Chromium reads commands on descriptor 3 and writes replies on
    // descriptor 4. One end of the pipe serves both ways, so it is passed twice.
    lumivar::testing::ChildProcess process("chromium", all, environment, true,
                                           {pipe->browserEnd(), pipe->browserEnd()});
    // Our copy of the browser's end goes once the child has its own. Left open, it would keep the
    // pipe alive after the browser exits, and we would not see it end.
    pipe->closeBrowserEnd();
    if (!process.started()) {
        return Unexpected("chromium did not start");
    }
    // The constructor is private, out of reach of std::make_unique. From here on the destructor
    // ends the browser, also when attaching fails.
    std::unique_ptr<HeadlessBrowser> browser(
        new HeadlessBrowser(std::move(process), std::move(pipe)));
    if (auto attached = browser->attachFirstPage(); !attached) {
        return Unexpected(std::move(attached).error());
    }
    return browser;
}

Expected<nlohmann::json> HeadlessBrowser::call(const std::string& method,
                                               const nlohmann::json& params, bool toPage) {
    const int id = ++nextId_;
    nlohmann::json command = {{"id", id}, {"method", method}, {"params", params}};
    if (toPage) {
        // In a flattened session the id stands at the top level of the command, beside "method".
        // Without it the command goes to the browser as a whole.
        command["sessionId"] = pageSession_;
    }
    if (!pipe_->send(command.dump(), kReplyPatience)) {
        return Unexpected(method + ": the browser is gone");
    }
    // One deadline for the reply, counted from the end of sending: events that arrive on the way
    // use it up and don't prolong it.
    const auto deadline = Clock::now() + kReplyPatience;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto message = pipe_->receive(left);
        if (!message) {
            return Unexpected(method + ": no reply from the browser");
        }
        // Parsing without exceptions gives a discarded value for broken text. That isn't an
        // object, so such a message is passed over like an event.
        auto reply = nlohmann::json::parse(*message, nullptr, false);
        if (!reply.is_object() || !reply.contains("id") || reply["id"] != id) {
            continue;  // an event, or a reply to an earlier command given up on
        }
        if (reply.contains("error")) {
            return Unexpected(method + ": " + reply["error"].dump());
        }
        return reply.value("result", nlohmann::json::object());
    }
}

Expected<void> HeadlessBrowser::attachFirstPage() {
    const auto targets = call("Target.getTargets");
    if (!targets) {
        return Unexpected(targets.error());
    }
    // The list also holds targets of other kinds, such as workers; the first one of type "page" is
    // taken.
    for (const auto& target : (*targets)["targetInfos"]) {
        if (target.value("type", "") == "page") {
            pageTarget_ = target.value("targetId", "");
            break;
        }
    }
    if (pageTarget_.empty()) {
        return Unexpected("the browser shows no page");
    }
    const auto attached =
        call("Target.attachToTarget", {{"targetId", pageTarget_}, {"flatten", true}});
    if (!attached) {
        return Unexpected(attached.error());
    }
    // Has to be stored before the next call, the first one sent to the page.
    pageSession_ = (*attached).value("sessionId", "");
    // Scripts for new documents (Page.addScriptToEvaluateOnNewDocument) run only once the page
    // domain is on.
    if (const auto enabled = call("Page.enable", nlohmann::json::object(), true); !enabled) {
        return Unexpected(enabled.error());
    }
    return {};
}

// Returns without waiting for the page to load; waitUntil() serves for that.
Expected<void> HeadlessBrowser::navigate(const std::string& url) {
    const auto done = call("Page.navigate", {{"url", url}}, true);
    if (!done) {
        return Unexpected(done.error());
    }
    // An address that can't be reached still gets a successful reply, with the reason in
    // errorText.
    if (done->contains("errorText")) {
        return Unexpected(url + ": " + (*done)["errorText"].dump());
    }
    return {};
}

Expected<nlohmann::json> HeadlessBrowser::evaluate(const std::string& expression) {
    const auto done =
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, true);
    if (!done) {
        return Unexpected(done.error());
    }
    // A script that throws, or a promise that is rejected, is also a successful reply to the
    // command.
    if (done->contains("exceptionDetails")) {
        return Unexpected(expression + ": " + (*done)["exceptionDetails"].dump());
    }
    // A result such as undefined carries no "value" and comes back as JSON null.
    return (*done)["result"].value("value", nlohmann::json());
}

// A failed evaluation counts as not true yet, so a page still loading is asked again 100 ms later.
// The value has to be the boolean true: "document.title" never ends the wait, "document.title !==
// ''" can. A timeout of zero gives false without evaluating.
bool HeadlessBrowser::waitUntil(const std::string& expression, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto value = evaluate(expression);
        if (value && *value == true) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

Expected<void> HeadlessBrowser::hidePage() {
    // In headless Chromium a tab of another window leaves the page shown; only one in front of
    // it in its own window hides it.
    const auto made = call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", false}});
    if (!made) {
        return Unexpected(made.error());
    }
    otherTab_ = (*made).value("targetId", "");
    return {};
}

// The tab that hidePage() opened stays open behind the page; another hidePage() opens a further
// one.
Expected<void> HeadlessBrowser::showPage() {
    const auto done = call("Target.activateTarget", {{"targetId", pageTarget_}});
    if (!done) {
        return Unexpected(done.error());
    }
    return {};
}

Expected<std::string> HeadlessBrowser::screenshot() {
    const auto done = call("Page.captureScreenshot", {{"format", "png"}}, true);
    if (!done) {
        return Unexpected(done.error());
    }
    return fromBase64((*done).value("data", ""));
}

}  // namespace lumivar::webphone::testing
