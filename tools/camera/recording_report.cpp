/*
 * Turns a stream's figures into text: one line while it runs and a block of lines at the end. Both
 * share the picture size wording and format into fixed buffers, where snprintf cuts text that is
 * too long.
 */
#include "tools/camera/recording_report.h"

#include <cstdio>

namespace lumivar {
namespace {

// Gives "-" unless both sides are positive, so 1920 by 0 is not shown as a size.
std::string pictureSize(const StreamFigures& figures) {
    if (figures.width <= 0 || figures.height <= 0) {
        return "-";
    }
    return std::to_string(figures.width) + "x" + std::to_string(figures.height);
}

}  // namespace

std::string statusLine(const StreamFigures& figures) {
    char line[160];
    // The minimum widths keep the columns in place as numbers grow; 4100000 bits per second shows
    // as 4.10.
    std::snprintf(line, sizeof line,
                  "%6.1f s  %5.1f fps  %6.2f Mbit/s  %s  frames %llu  black %llu  drops %llu",
                  figures.seconds, figures.framesPerSecond, figures.bitsPerSecond / 1e6,
                  pictureSize(figures).c_str(), static_cast<unsigned long long>(figures.frames),
                  static_cast<unsigned long long>(figures.blackPictures),
                  static_cast<unsigned long long>(figures.drops));
    return line;
}

std::string summaryText(const StreamFigures& figures,
                        const std::vector<std::filesystem::path>& files) {
    // The average covers the whole run, 360 frames in 12 seconds giving 30.0; a run of no length
    // gives 0 instead of a division by zero.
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
    // Paths are added to the string, so their length does not count against the buffer.
    std::string summary = text;
    if (files.empty()) {
        summary += "file:            none\n";
    }
    for (const auto& file : files) {
        summary += "file:            " + file.string() + "\n";
    }
    return summary;
}

}  // namespace lumivar
