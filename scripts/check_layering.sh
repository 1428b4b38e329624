#!/usr/bin/env bash
# Checks that dependencies point one way. Prints one line per violation (file:line, what it
# includes or links, which rule) and exits 1 when there is any, 0 when there is none.
#
# Usage: scripts/check_layering.sh [ROOT]   (ROOT defaults to this repository)
#
# Layers, from the bottom:
#   platform/readers  <  platform/frameworks  <  platform/system, platform/bundle, platform/testing
#   <  shared/records, shared/video  <  shared/link/channel  <  shared/link/devices  <  plugin
#   <  tools/*  <  companion  <  bench, fuzz
# Folders on one line of that order may use each other (records and video; tools/phone and
# tools/camera); a folder never uses one above it. Every source file must sit in one of these
# folders, so that a new folder gets its place in the order before it gets code; platform/ itself
# holds only the list of its one shared library (platform/CMakeLists.txt, on the level of
# platform/system), no source. Inside platform: readers/ is pure parsing of bytes (no OS, no
# framework), frameworks/ are our stand-ins for the platform's object, media and camera
# frameworks (readers below them, no OS service), system/ is what the operating system gives.
# Likewise shared/link/ holds only the list of its two folders: channel/ moves bytes and message
# types, devices/ knows the records on the wire.
#
# Rules:
#   layer order   an #include "folder/..." names this layer or one below it.
#   layer order   a target defined in a folder's CMakeLists.txt (lumivar_test, add_library,
#                 add_executable) links, through lumivar_test(... LIBS ... MAIN ...) or
#                 target_link_libraries(...), only libraries defined in this layer or below.
#                 A link may go upward only when the line right above the lumivar_test(...) or
#                 target_link_libraries(...) that names it reads "# layering: <why>".
#   no records    the channel (shared/link/channel) knows no record: its code includes nothing
#                 of shared/records or shared/video but shared/records/frame_payload.h, the
#                 bytes of one message. Its tests and their testing/ helpers are exempt: they
#                 play phones, which send records.
#   Qt            only companion/ includes Qt headers (<QObject>, <QtWidgets/...>).
#   OS headers    only platform/system, platform/bundle and platform/testing include
#                 operating-system headers (platform/readers and platform/frameworks do not): the
#                 POSIX, Linux and glibc
#                 system headers (<unistd.h>, <sys/...>, <arpa/...>, <netinet/...>, <linux/...>,
#                 <poll.h>, <dlfcn.h>, <pthread.h>, <spawn.h>, <malloc.h> and the rest listed in
#                 os_header below). <signal.h> and <time.h> count, being where POSIX adds kill,
#                 sigaction and clock_gettime; C++ reaches their standard parts through <csignal>
#                 and <ctime>. C++ standard headers and third-party libraries' headers (Asio,
#                 nlohmann, FFmpeg, libusbmuxd, libplist, GoogleTest, Google Benchmark,
#                 PipeWire) are not OS headers.
#
# Exempt from the OS-header rule, one entry a folder or file with its reason (os_exempt below):
#   bench/   the benchmarks measure our path beside the bare operating system (loopback sockets
#            as the floor, thread CPU clocks, scheduling), are in no deliverable and nothing
#            includes them.
# Not exempt: fuzz/ (its targets feed bytes to parsers and need no system call) and tests and
# their testing/ helpers (what a test needs of the system, child processes among it, lives in
# platform/testing/, so that porting touches one folder).
set -euo pipefail

os_exempt=(
    "bench/"
)

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if [[ ! -d "$root" ]]; then
    echo "check_layering: no such folder: $root" >&2
    exit 2
fi
cd "$root"

# The tree's files: what git tracks or would add, or, outside a work tree, everything but build
# output and hidden folders.
list_files() {
    if [[ "$(git rev-parse --show-toplevel 2>/dev/null || true)" == "$(pwd -P)" ]]; then
        git ls-files --cached --others --exclude-standard
    else
        find . \( -name build -o -name '.?*' \) -prune -o -type f -print | sed 's|^\./||'
    fi
}

mapfile -t files < <(list_files | LC_ALL=C sort)
sources=()
cmake_lists=()
for f in "${files[@]}"; do
    [[ -f "$f" ]] || continue
    case "$f" in
        *.h | *.hh | *.hpp | *.hxx | *.inl | *.ipp | *.c | *.cc | *.cpp | *.cxx) sources+=("$f") ;;
        CMakeLists.txt | */CMakeLists.txt) cmake_lists+=("$f") ;;
    esac
done

# Shared by both checks: a path's layer ("" outside the table) and the layer's rank.
read -r -d '' awk_layers <<'AWK' || true
function layer_of(path,    parts, n) {
    n = split(path, parts, "/")
    if (parts[1] == "platform") {
        if (n >= 3 && (parts[2] == "readers" || parts[2] == "frameworks" || parts[2] == "system" ||
                       parts[2] == "bundle" || parts[2] == "testing"))
            return "platform/" parts[2]
        # The shared library's list in platform/ itself; no source sits there.
        return n == 2 ? "platform" : ""
    }
    if (parts[1] == "plugin" || parts[1] == "companion" || parts[1] == "bench" ||
        parts[1] == "fuzz")
        return parts[1]
    if (parts[1] == "shared" && n >= 3 && (parts[2] == "records" || parts[2] == "video"))
        return "shared/" parts[2]
    if (parts[1] == "shared" && parts[2] == "link") {
        if (n >= 4 && (parts[3] == "channel" || parts[3] == "devices"))
            return "shared/link/" parts[3]
        # The list of its two folders in shared/link itself; no source sits there.
        return n == 3 ? "shared/link" : ""
    }
    if (parts[1] == "tools" && n >= 3)
        return "tools/" parts[2]
    return ""
}
function rank(layer) {
    if (layer == "platform/readers") return 0
    if (layer == "platform/frameworks") return 1
    if (layer == "platform" || layer == "platform/system" || layer == "platform/bundle" ||
        layer == "platform/testing") return 2
    if (layer == "shared/records" || layer == "shared/video") return 3
    if (layer == "shared/link/channel") return 4
    if (layer == "shared/link" || layer == "shared/link/devices") return 5
    if (layer == "plugin") return 6
    if (layer ~ /^tools\//) return 7
    if (layer == "companion") return 8
    return 9
}
# The folders that may include operating-system headers.
function os_facing(layer) {
    return layer == "platform/system" || layer == "platform/bundle" || layer == "platform/testing"
}
AWK

read -r -d '' awk_includes <<'AWK' || true
function os_header(h,    base) {
    if (h ~ /^(sys|arpa|netinet|net|linux|asm|asm-generic|bits|gnu|scsi)\//) return 1
    base = " aio.h alloca.h byteswap.h dirent.h dlfcn.h elf.h endian.h err.h execinfo.h fcntl.h " \
           "features.h fnmatch.h ftw.h getopt.h glob.h grp.h iconv.h ifaddrs.h langinfo.h " \
           "libgen.h libintl.h link.h malloc.h mntent.h mqueue.h netdb.h nl_types.h paths.h " \
           "poll.h pthread.h pty.h pwd.h resolv.h sched.h search.h semaphore.h shadow.h " \
           "signal.h spawn.h strings.h syscall.h sysexits.h syslog.h termio.h termios.h time.h " \
           "ucontext.h unistd.h utime.h utmp.h utmpx.h wait.h wordexp.h "
    return index(base, " " h " ") > 0
}
function qt_header(h) {
    return h ~ /^Q[A-Z][A-Za-z0-9_]*$/ || h ~ /^Qt[A-Za-z0-9_]*(\/|$)/
}
function os_exempt(path,    n, i, e) {
    n = split(exempt, e, " ")
    for (i = 1; i <= n; i++)
        if (index(path, e[i]) == 1) return 1
    return 0
}
# "a/b/../c.h" from the including file's folder, for includes not written from the root.
function resolve(from, h,    parts, out, n, m, i, dir) {
    if (layer_of(h) != "" || h !~ /\//) return h
    dir = from
    sub(/\/[^\/]*$/, "", dir)
    n = split(dir "/" h, parts, "/")
    m = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == ".." && m > 0) { m--; continue }
        out[++m] = parts[i]
    }
    h = out[1]
    for (i = 2; i <= m; i++) h = h "/" out[i]
    return h
}
FNR == 1 {
    here = layer_of(FILENAME)
    if (here == "platform" || here == "shared/link") here = ""
    # The channel's own code, not its tests and their helpers.
    channel_code = here == "shared/link/channel" && FILENAME !~ /_test\.[a-z]+$/ &&
                   FILENAME !~ /\/testing\//
    if (here == "")
        printf "%s:1: not in the layer table: give its folder a layer in scripts/check_layering.sh\n", FILENAME
}
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    text = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
    quoted = substr(text, 1, 1) == "\""
    close_at = index(substr(text, 2), quoted ? "\"" : ">")
    if (close_at == 0) next
    h = substr(text, 2, close_at - 1)
    shown = quoted ? "\"" h "\"" : "<" h ">"
    where = FILENAME ":" FNR ": includes " shown ": "
    if (qt_header(h) && here != "companion")
        print where "Qt headers only in companion"
    if (!quoted && os_header(h) && !os_facing(here) && !os_exempt(FILENAME))
        print where (here ~ /^platform\// ? \
                     "OS headers only in platform/system, platform/bundle and platform/testing" : \
                     "OS headers only in platform")
    if (quoted && here != "") {
        there = layer_of(resolve(FILENAME, h))
        if (there != "" && rank(there) > rank(here))
            print where "layer order, " here " must not use " there
        if (channel_code && (there == "shared/records" || there == "shared/video") &&
            resolve(FILENAME, h) != "shared/records/frame_payload.h")
            print where "the channel knows no record, only a message's bytes (frame_payload.h)"
    }
}
AWK

include_violations() {
    [[ ${#sources[@]} -gt 0 ]] || return 0
    awk -v exempt="${os_exempt[*]}" "$awk_layers$awk_includes" "${sources[@]}"
}

read -r -d '' awk_links <<'AWK' || true
# Words of one line, with comments cut, quotes taken off and parentheses apart.
function words(line,    out, i, c, quoted, n) {
    out = ""
    quoted = 0
    n = length(line)
    for (i = 1; i <= n; i++) {
        c = substr(line, i, 1)
        if (c == "\"") { quoted = !quoted; continue }
        if (quoted) { out = out (c ~ /[ \t()]/ ? "_" : c); continue }
        if (c == "#") break
        out = out (c == "(" || c == ")" ? " " c " " : c)
    }
    return out
}
function folder_of(file,    dir) {
    dir = file
    if (dir !~ /\//) return "."
    sub(/\/[^\/]*$/, "", dir)
    return dir
}
function command(name, file, line,    i, owner, section, lib, from, to) {
    if (pass == 1) {
        if ((name == "add_library" || name == "add_executable") && argc >= 1) {
            for (i = 2; i <= argc; i++)
                if (argv[i] == "IMPORTED") return
            defined[argv[1]] = folder_of(file)
        }
        if (name == "lumivar_test")
            for (i = 1; i < argc; i++)
                if (argv[i] == "NAME") defined[argv[i + 1]] = folder_of(file)
        return
    }
    if (name != "lumivar_test" && name != "target_link_libraries") return
    if (raw[file, line - 1] ~ /^[ \t]*# layering: [^ \t]/) return
    owner = ""
    if (name == "target_link_libraries") {
        owner = argv[1]
        from = 2
    } else {
        for (i = 1; i < argc; i++)
            if (argv[i] == "NAME") owner = argv[i + 1]
        from = 1
    }
    to = layer_of((owner in defined ? defined[owner] : folder_of(file)) "/x")
    if (to == "") return
    section = name == "lumivar_test" ? "" : "LIBS"
    for (i = from; i <= argc; i++) {
        if (name == "lumivar_test" &&
            argv[i] ~ /^(NAME|SOURCES|LIBS|LABELS|RESOURCE_LOCK|DEPENDS|DEFINITIONS|MAIN|ENVIRONMENT_MODIFICATION)$/) {
            section = argv[i]
            continue
        }
        # MAIN is linked as LIBS are; what a test DEPENDS on only runs beside it.
        if ((section != "LIBS" && section != "MAIN") || !(argv[i] in defined)) continue
        lib = layer_of(defined[argv[i]] "/x")
        if (lib != "" && rank(lib) > rank(to))
            printf "%s:%d: %s links %s (%s): layer order, %s must not use %s\n",
                   file, argline[i], owner, argv[i], defined[argv[i]], to, lib
    }
}
FNR == 1 { depth = 0 }
{
    raw[FILENAME, FNR] = $0
    n = split(words($0), w, /[ \t]+/)
    for (k = 1; k <= n; k++) {
        if (w[k] == "") continue
        if (w[k] == "(") {
            if (depth++ == 0) { cmd = tolower(last); cmdline = lastline; argc = 0 }
            continue
        }
        if (w[k] == ")") {
            if (--depth == 0) command(cmd, FILENAME, cmdline)
            if (depth < 0) depth = 0
            continue
        }
        if (depth > 0) { argv[++argc] = w[k]; argline[argc] = FNR }
        else { last = w[k]; lastline = FNR }
    }
}
AWK

link_violations() {
    [[ ${#cmake_lists[@]} -gt 0 ]] || return 0
    awk "$awk_layers$awk_links" pass=1 "${cmake_lists[@]}" pass=2 "${cmake_lists[@]}"
}

report=$(
    include_violations
    link_violations
)
if [[ -n "$report" ]]; then
    printf '%s\n' "$report"
    exit 1
fi
