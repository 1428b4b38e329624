#!/usr/bin/env bash
# make package: the Debian package from a build tree configured with CMAKE_INSTALL_PREFIX=/usr,
# checked by lintian, then tried unpacked with `dpkg-deb -x` in a folder of the run's own: the
# unpacked app finds its carried plug-in and its install helper and installs the plug-in into
# that folder (LUMIVAR_PLUGIN_PATH), and the unpacked camera host loads the installed plug-in.
# Prints the package's path. Everything started here is stopped by its process id.
#
# Usage: scripts/package.sh [BUILD_DIR]   (default build/package)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$repo/build/package}" && pwd)"
# Time for the unpacked app to start and install; it takes about a second.
install_seconds=30

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
[[ "$prefix" == /usr ]] || fail "$build is configured for $prefix; the package needs /usr"

rm -f "$build"/lumivar_*.deb
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed (its log: $build/_CPack_Packages)"
debs=("$build"/lumivar_*_amd64.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || fail "cpack made no lumivar_*_amd64.deb in $build"

# Errors and warnings fail the package; each tag left out is explained:
#   no-manual-page                the programs' --help is their manual; no man pages yet.
#   maintscript-calls-ldconfig    CPack adds ldconfig to postinst and postrm for any shared object
#                                 below /usr/lib; ours is private (reached by RUNPATH), so the
#                                 call changes nothing.
lintian --fail-on error,warning --suppress-tags \
    no-manual-page,maintscript-calls-ldconfig "$deb" ||
    fail "lintian found faults in $deb"

scratch="$(mktemp -d)"
app_pid=""
cleanup() {
    if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

unpacked="$scratch/unpacked"
dpkg-deb -x "$deb" "$unpacked"
for file in usr/bin/lumivar usr/bin/lumivar-camera usr/bin/lumivar-phone usr/bin/lumivar-web-phone \
    usr/share/lumivar/web-phone/index.html usr/share/lumivar/web-phone/phone.js \
    usr/lib/lumivar/lumivar-install-plugin usr/lib/lumivar/liblumivarplatform.so \
    usr/lib/lumivar/LumivarPlugin.plugin/Contents/Info.plist \
    usr/lib/lumivar/LumivarPlugin.plugin/Contents/Linux/LumivarPlugin \
    usr/share/polkit-1/actions/com.quellbrook.lumivar.install-plugin.policy \
    usr/lib/systemd/user/lumivar-camera.service usr/lib/systemd/user/lumivar-web-phone.service \
    etc/xdg/autostart/lumivar-camera-autostart.desktop etc/xdg/autostart/lumivar-autostart.desktop \
    etc/xdg/autostart/lumivar-web-phone-autostart.desktop \
    usr/share/applications/lumivar.desktop usr/share/icons/hicolor/scalable/apps/lumivar.svg; do
    [[ -e "$unpacked/$file" ]] || fail "$deb lacks /$file"
done
[[ ! -e "$unpacked/Library" ]] || fail "$deb writes into /Library itself"
grep -q '/usr/lib/lumivar/lumivar-install-plugin<' \
    "$unpacked/usr/share/polkit-1/actions/com.quellbrook.lumivar.install-plugin.policy" ||
    fail "the polkit action does not name /usr/lib/lumivar/lumivar-install-plugin"

# The unpacked app at its first launch: nothing installed in its plug-in folder yet.
mkdir -m 0700 "$scratch/runtime"
LUMIVAR_PLUGIN_PATH="$scratch/DAL" XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen LUMIVAR_PEERS='' \
    LUMIVAR_SYSTEM_LOG_SOCKET="$scratch/none" \
    "$unpacked/usr/bin/lumivar" --tray >"$scratch/app.log" 2>&1 &
app_pid=$!
installed="$scratch/DAL/Lumivar.plugin"
for ((i = 0; i < install_seconds * 10; i++)); do
    [[ -f "$installed/Contents/Linux/LumivarPlugin" ]] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -f "$installed/Contents/Linux/LumivarPlugin" ]] ||
    fail "the unpacked app installed no plug-in; its output: $(cat "$scratch/app.log")"
cmp -s "$installed/Contents/Info.plist" \
    "$unpacked/usr/lib/lumivar/LumivarPlugin.plugin/Contents/Info.plist" ||
    fail "the installed Info.plist is not the carried one"
# The app now shows its success alert, modal; a stop signal (the session's end) still ends it.
kill -TERM "$app_pid"
for ((i = 0; i < 100; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    fail "the unpacked app did not end on SIGTERM while its launch alert was open"
fi
wait "$app_pid" 2>/dev/null || true
app_pid=""

listing="$(LUMIVAR_PEERS='' timeout 30 "$unpacked/usr/bin/lumivar-camera" --plugins "$scratch/DAL" \
    --list 2>&1)" || fail "the unpacked lumivar-camera failed: $listing"
grep -q 'name: *"Lumivar"' <<<"$listing" ||
    fail "the unpacked lumivar-camera found no Lumivar camera: $listing"

# Every program finds the private platform library from where the package puts it.
for program in lumivar-phone lumivar-web-phone; do
    usage="$(timeout 30 "$unpacked/usr/bin/$program" --help 2>&1)" ||
        fail "the unpacked $program did not start: $usage"
done

echo "$deb"
