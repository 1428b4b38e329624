/*
 * Reads the arguments from left to right into a CommandLine and supplies the usage text.
 */
#include "companion/command_line.h"

namespace lumivar {

// The first bad argument ends the parse, and what was read before it stays set: "--tray" then "-x"
// returns tray mode together with the error. Repeating an option changes nothing.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (const std::string& arg : args) {
        if (arg == "--tray") {
            line.mode = LaunchMode::tray;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (!arg.empty() && arg[0] == '-') {
            line.error = "unknown option '" + arg + "'";
            return line;
        } else {
            // Words without a leading dash end up here, and so does an empty argument.
            line.error = "unexpected argument '" + arg + "'";
            return line;
        }
    }
    return line;
}

std::string usageText() {
    return "Usage: lumivar [--tray]\n"
           "Uses the phone as the computer's camera: choose the phone, its lens, resolution,\n"
           "frame rate, flashlight and mirroring, and see its picture.\n"
           "\n"
           "  --tray   start in the tray only, without the main window\n"
           "  --help   show this text\n"
           "\n"
           "Launched while it runs already, Lumivar shows the running app's window.\n";
}

}  // namespace lumivar
