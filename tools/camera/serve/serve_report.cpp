/*
 * Turns the served nodes' figures and the camera portal's state into text for the user, without
 * printing it. The status line and the summary both take a duration and one ServedFigures for each
 * node, and each has its own wording for an empty list. consumersText and applicationsLine share
 * appsText, which adds icon paths for the latter alone. The functions keep no state, so they can
 * be called in any order.
 */
#include "tools/camera/serve/serve_report.h"

#include <cstdio>

#include "tools/camera/text_list.h"

namespace lumivar {
namespace {

// One decimal, rounded: 12.04 becomes "12.0 s". snprintf cuts off text that would not fit in the
// buffer.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The applications by name, each with its icon when withIcons and it has one.
std::string appsText(const std::vector<ActiveApp>& apps, bool withIcons = false) {
    std::vector<std::string> shown;
    for (const ActiveApp& app : apps) {
        shown.push_back(withIcons && !app.iconPath.empty()
                            ? app.name + " (icon " + app.iconPath + ")"
                            : app.name);
    }
    return joined(shown);
}

// One consumer takes the singular; zero takes the plural, as in "0 consumers". The parentheses are
// left out when no application is known, even if consumers are counted.
std::string consumersText(const ServedFigures& node) {
    std::string text =
        std::to_string(node.consumers) + (node.consumers == 1 ? " consumer" : " consumers");
    if (!node.applications.empty()) {
        text += " (" + appsText(node.applications) + ")";
    }
    return text;
}

}  // namespace

std::string serveStatusLine(double seconds, const std::vector<ServedFigures>& nodes) {
    std::string line = secondsText(seconds);
    if (nodes.empty()) {
        return line + "  no camera published";
    }
    // Two spaces open each node's part, which sets it off from the duration and from the node
    // before it.
    for (const ServedFigures& node : nodes) {
        line += "  " + node.node + ": " + consumersText(node) + ", served " +
                std::to_string(node.served) + ", dropped " + std::to_string(node.dropped) +
                ", refused " + std::to_string(node.refused);
    }
    return line;
}

std::string serveSummaryText(double seconds, const std::vector<ServedFigures>& nodes) {
    std::string text = "served for " + secondsText(seconds) + "\n";
    if (nodes.empty()) {
        return text + "no camera was published\n";
    }
    for (const ServedFigures& node : nodes) {
        text += "node " + node.node + " (\"" + node.description + "\")\n";
        text += "  frames served    " + std::to_string(node.served) + "\n";
        text += "  frames dropped   " + std::to_string(node.dropped) + "\n";
        text += "  samples refused  " + std::to_string(node.refused) + "\n";
    }
    return text;
}

std::optional<std::string> cameraPortalLine(CameraPortal portal) {
    constexpr const char* consequence =
        "browsers will not see the camera (they reach cameras only through the portal)";
    switch (portal) {
        case CameraPortal::reachable:
            return std::nullopt;
        case CameraPortal::noSessionBus:
            return std::string("no session bus, so no camera portal: ") + consequence;
        case CameraPortal::noPortal:
            return std::string("no camera portal on the session bus (xdg-desktop-portal): ") +
                   consequence;
        case CameraPortal::noCameraPortal:
            return std::string(
                       "the desktop portal offers no camera (no portal backend that implements "
                       "Access runs, such as xdg-desktop-portal-gtk): ") +
                   consequence;
    }
    // Reached only by a value outside the enumerators; it then gives no line, as for a reachable
    // portal.
    return std::nullopt;
}

std::string applicationsLine(const std::string& node, const std::vector<ActiveApp>& applications) {
    // The parentheses are needed because + binds tighter than ?:.
    return node + ": used by " +
           (applications.empty() ? "no application" : appsText(applications, true));
}

}  // namespace lumivar
