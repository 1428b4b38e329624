/*
 * Turns the argument list of lumivar-camera into a CameraOptions, or into a one-line reason why it
 * can't be used. A single pass over the arguments fills the options, and the checks on
 * combinations run after it, so the order in which options are given doesn't matter to them.
 * Nothing is opened or looked up here: folder and file names are passed on as text, and only the
 * duration is converted. The usage text at the end is kept by hand beside the parser.
 */
#include "tools/camera/camera_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lumivar {
namespace {

// Takes the whole text as one number above 0, fractions included: "2.5" gives 2.5, while "0",
// "-1", "5s" and "nan" give nullopt.
std::optional<double> positiveSeconds(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod sets errno on a range error but doesn't clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Each test catches something the others let through: errno a number too large such as
    // "1e999", end a tail as in "5s", isfinite the words "inf" and "nan", which strtod accepts
    // without an error.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// A repeated option overwrites its earlier value, so the last one counts. The first error ends the
// parse; --help does not, so a bad option after it is still reported.
Expected<CameraOptions> parseCameraOptions(std::span<const std::string> args) {
    CameraOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so "--record=a=b.mp4" gives the value "a=b.mp4". The value is
        // copied out before name is cut. Arguments without the leading "--" stay whole.
        if (const size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // Call at most once per option: without an inline value it moves i on, so that the loop
        // does not read the value as an option. The next argument is taken whatever it looks like,
        // which lets "-" through for --annexb.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 >= args.size()) {
                return std::nullopt;
            }
            return args[++i];
        };
        // Decided before any value is fetched, so that a plain switch such as --quiet leaves the
        // next argument alone.
        const bool takesValue =
            name == "--plugins" || name == "--record" || name == "--annexb" || name == "--duration";
        if (!takesValue && inlineValue) {
            return Unexpected(name + " takes no value");
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--list") {
            options.list = true;
        } else if (name == "--serve") {
            options.serve = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (takesValue) {
            const std::optional<std::string> given = value();
            // Covers both a name at the end of the line and an empty value, as in "--record=".
            if (!given || given->empty()) {
                return Unexpected(name + " needs a value");
            }
            if (name == "--plugins") {
                options.pluginDirectory = *given;
            } else if (name == "--record") {
                options.recordFile = *given;
            } else if (name == "--annexb") {
                // Only --duration is left here. A new option with a value needs its name in
                // takesValue and its own branch above this one, or its value would be parsed as
                // seconds.
                options.annexB = *given;
            } else if (const auto seconds = positiveSeconds(*given)) {
                options.durationSeconds = *seconds;
            } else {
                return Unexpected("--duration needs a number of seconds above 0, not \"" + *given +
                                  "\"");
            }
        } else {
            return Unexpected("unknown option \"" + name + "\"");
        }
    }
    // --quiet and --plugins remain allowed with --list.
    if (options.list && (options.recordFile || options.annexB || options.durationSeconds)) {
        return Unexpected("--list cannot be combined with --record, --annexb or --duration");
    }
    // --duration is not refused here, since a serving run may also have a time limit.
    if (options.serve && (options.list || options.recordFile || options.annexB)) {
        return Unexpected("--serve cannot be combined with --list, --record or --annexb");
    }
    // Recording and the raw stream may run together, but not into one name. The two are compared
    // as typed.
    if (options.recordFile && options.annexB && *options.recordFile == *options.annexB) {
        return Unexpected("--record and --annexb name the same file");
    }
    return options;
}

// Nothing ties this text to parseCameraOptions: a changed option, default or forbidden combination
// has to be changed here too.
std::string cameraUsage() {
    return "usage: lumivar-camera [--plugins DIR] [--list] [--record FILE.mp4] [--annexb -]\n"
           "                      [--duration SECONDS] [--quiet]\n"
           "       lumivar-camera --serve [--plugins DIR] [--duration SECONDS] [--quiet]\n"
           "\n"
           "Loads the camera plug-ins as the system camera service does and uses the first\n"
           "camera they publish as a client application would.\n"
           "\n"
           "  --plugins DIR       load the *.plugin bundles in DIR (or the bundle DIR itself);\n"
           "                      default $LUMIVAR_PLUGIN_PATH, else\n"
           "                      /Library/CoreMediaIO/Plug-Ins/DAL\n"
           "  --list              print the published cameras with name, manufacturer, UID,\n"
           "                      the formats they offer their clients, frame rates and\n"
           "                      the PipeWire node name --serve gives them, then exit\n"
           "  --serve             be this desktop's camera service: every published camera\n"
           "                      becomes a PipeWire camera (\"Video/Source\", role Camera)\n"
           "                      that any application can open; the phone is asked for\n"
           "                      video only while one streams. Waits for PipeWire when it\n"
           "                      is not running. Looks at the plug-in folder every 2 s and\n"
           "                      loads a plug-in installed there again, each camera staying\n"
           "                      on its node\n"
           "  --record FILE.mp4   record the camera's H.264 video into FILE.mp4; a change of\n"
           "                      picture size goes on in FILE-2.mp4, FILE-3.mp4, ...\n"
           "  --annexb -          write the video as a raw H.264 stream to standard output\n"
           "                      (for a player: ... --annexb - | ffplay -f h264 -); a file\n"
           "                      name instead of - writes that file\n"
           "  --duration SECONDS  stop after SECONDS; otherwise run until Ctrl-C\n"
           "  --quiet             no live status line and none of the plug-ins' status lines\n"
           "                      (\"handshake completed\", \"Start\", ...); the summary and\n"
           "                      errors are still printed\n"
           "  --help              this text\n"
           "\n"
           "Without --record or --annexb the camera is read and only its figures are shown.\n"
           "The live status line shows frames per second, bitrate, picture size, black\n"
           "pictures and drops (gaps in the samples' sequence numbers); the summary at the end\n"
           "adds frames, duration, average frame rate and the files written. Once video flows\n"
           "a line names the picture size the phone sends, which may differ from the camera's\n"
           "current format. The plug-ins' status lines go with the status output.\n"
           "The plug-ins read LUMIVAR_PEERS (host:port,...) and USBMUXD_SOCKET_ADDRESS from\n"
           "the environment to find phones; an entry they cannot read is named on standard\n"
           "error where the machine has no system log, in the system log otherwise.\n"
           "\n"
           "With --serve the status line shows each node's consumers (with the applications\n"
           "they belong to), frames served and dropped and samples refused; the summary at\n"
           "the end repeats the frames and samples. One line says which applications use\n"
           "each node whenever that changes.\n"
           "\n"
           "Exit status: 0 when the run ended as asked; 1 when it failed, also when --record\n"
           "or --annexb recorded nothing (standard error says why, e.g. \"no phone sent video\n"
           "within 3 s\"); 2 for a bad command line.\n";
}

}  // namespace lumivar
