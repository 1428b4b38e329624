/*
 * Formats the figures of a stream as text for the terminal, with no state of its own and no
 * output. The four public functions read the same StreamFigures and share two helpers, one for the
 * picture size and one for short durations. Numbers go through fixed buffers, while text of open
 * length, such as file paths, is appended to a std::string.
 */
#include "tools/camera/host/recording_report.h"

#include <cmath>
#include <cstdio>

namespace lumivar {
namespace {

// A dash stands for a size that is not known yet, so the line keeps its fields before the first
// picture.
std::string pictureSize(const StreamFigures& figures) {
    if (figures.width <= 0 || figures.height <= 0) {
        return "-";
    }
    return std::to_string(figures.width) + "x" + std::to_string(figures.height);
}

// "3" or "2.5": to a tenth, without a trailing ".0".
std::string secondsText(double seconds) {
    // Rounding comes first and %g then drops a zero fraction: 3.0004 becomes 30 / 10 and prints
    // "3", 1.26 becomes 13 / 10 and prints "1.3".
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(seconds * 10) / 10);
    return text;
}

}  // namespace

std::string statusLine(const StreamFigures& figures) {
    char line[160];
    // The minimum widths keep the leading columns in place as the numbers grow. 4100000 bits per
    // second print as 4.10. The casts match %llu whatever type uint64_t is on the platform.
    std::snprintf(line, sizeof line,
                  "%6.1f s  %5.1f fps  %6.2f Mbit/s  %s  frames %llu  black %llu  drops %llu",
                  figures.seconds, figures.framesPerSecond, figures.bitsPerSecond / 1e6,
                  pictureSize(figures).c_str(), static_cast<unsigned long long>(figures.frames),
                  static_cast<unsigned long long>(figures.blackPictures),
                  static_cast<unsigned long long>(figures.drops));
    return line;
}

std::string summaryText(const StreamFigures& figures,
                        const std::vector<std::filesystem::path>& files,
                        std::optional<uint64_t> unreadFrames) {
    // The average covers the whole run, unlike the framesPerSecond that statusLine() prints: 60
    // frames in 2 s give 30.0. A run of zero length gives 0 and avoids the division.
    const double average =
        figures.seconds > 0 ? static_cast<double>(figures.frames) / figures.seconds : 0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "frames:          %llu\n"
                  "duration:        %.1f s\n"
                  "average fps:     %.1f\n"
                  "picture size:    %s\n"
                  "black pictures:  %llu\n"
                  "drops:           %llu\n",
                  static_cast<unsigned long long>(figures.frames), figures.seconds, average,
                  pictureSize(figures).c_str(),
                  static_cast<unsigned long long>(figures.blackPictures),
                  static_cast<unsigned long long>(figures.drops));
    std::string summary = text;
    // Tests whether a count was given, not its value, so a count of 0 still gets its line.
    if (unreadFrames) {
        summary += "unread frames:   " + std::to_string(*unreadFrames) + "\n";
    }
    if (files.empty()) {
        summary += "file:            none\n";
    }
    for (const auto& file : files) {
        summary += "file:            " + file.string() + "\n";
    }
    return summary;
}

std::optional<std::string> videoSizeLine(const StreamFigures& figures, int32_t currentWidth,
                                         int32_t currentHeight) {
    if (figures.frames == 0) {
        return std::nullopt;
    }
    std::string line = "video from the phone: " + pictureSize(figures);
    // Both current dimensions must be known, but one that differs is enough for the note.
    const bool otherSize = currentWidth > 0 && currentHeight > 0 &&
                           (currentWidth != figures.width || currentHeight != figures.height);
    if (otherSize) {
        line += " (the camera's current format is " + std::to_string(currentWidth) + "x" +
                std::to_string(currentHeight) + ")";
    }
    return line;
}

std::optional<std::string> shortfallText(const StreamFigures& figures, bool anOutputTookNothing) {
    // Tested first, so a run without any frame is explained by the missing video even when an
    // output also took nothing.
    if (figures.frames == 0) {
        return "no phone sent video within " + secondsText(figures.seconds) + " s";
    }
    if (anOutputTookNothing) {
        return "recorded nothing: none of the " + std::to_string(figures.frames) +
               " frames that came within " + secondsText(figures.seconds) +
               " s could start a recording (no IDR picture)";
    }
    return std::nullopt;
}

}  // namespace lumivar
