#!/usr/bin/env bash
# make screenshots: the companion app's tray icon with its menu open, its main window with the
# phone connected, with the sidebar collapsed, at its minimum size, with the phone's camera off
# and with no phone (its preview's "Connect a Phone…" button), the preview, the tray's menu after
# the phone left, the "Connect a Phone" window with a made-up pairing offer and two paired phones
# from a fake of the browser phone service's control socket, and without the service, and the
# browser phone's page at a phone's size (its first screen, and streaming to a computer process),
# as PNGs in build/screenshots/. On the release build, under a private Xvfb display and D-Bus bus (those of
# test_services.sh), with an X tray (trayer) in which Qt docks the tray icon as an XEmbed icon;
# the screenshot driver (lumivar-screenshots) runs the phone (a simulated one, in its own process,
# so that it can turn the phone's camera off and take the phone away), shows the icon, opens its
# menu and grabs the screen, then opens the main window and grabs it. The page's driver
# (lumivar-web-phone-screenshots) runs the built lumivar-web-phone on 127.0.0.1 and headless
# Chromium with its fake camera. Everything started here is stopped by its process id. Prints the
# PNGs' paths.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
# LUMIVAR_RUN_BUILD points at another release build folder (a helper's own, for instance).
build="${LUMIVAR_RUN_BUILD:-$repo/build/release}"
driver="$build/companion/lumivar-screenshots"
page_driver="$build/tools/web_phone/lumivar-web-phone-screenshots"
output="$repo/build/screenshots"
# Long enough for the driver to start, dock, open the menu, open the windows and grab; it should
# take seconds.
driver_seconds=120

if [[ "${1:-}" != --with-services ]]; then
    for program in "$driver" "$page_driver"; do
        if [[ ! -x "$program" ]]; then
            echo "screenshots.sh: $program is missing; build with 'make release' first" >&2
            exit 1
        fi
    done
    if ! command -v trayer >/dev/null || ! command -v xwininfo >/dev/null \
        || ! command -v chromium >/dev/null; then
        echo "screenshots.sh: trayer, xwininfo or chromium is missing; run 'make deps' first" >&2
        exit 1
    fi
    # The private bus has no status-notifier watcher, so Qt docks the icon in the X tray rather
    # than exporting it over D-Bus.
    exec bash "$repo/scripts/test_services.sh" bash "$0" --with-services
fi

scratch="$(mktemp -d)"
tray_pid=""
stop_all() {
    if [[ -n "$tray_pid" ]]; then
        kill "$tray_pid" 2>/dev/null || true
        wait "$tray_pid" 2>/dev/null || true
        tray_pid=""
    fi
    rm -rf "$scratch"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A panel along the top edge, right-aligned, as wide as its icons.
trayer --edge top --align right --widthtype request >"$scratch/trayer.log" 2>&1 &
tray_pid=$!
tray_ready=false
for _ in $(seq 100); do
    if xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; then
        tray_ready=true
        break
    fi
    if ! kill -0 "$tray_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if ! $tray_ready; then
    echo "screenshots.sh: trayer did not show its panel:" >&2
    cat "$scratch/trayer.log" >&2
    exit 1
fi

mkdir -p "$output"
rm -f "$output"/*.png
driver_status=0
# The plug-in folder is the run's own: the app installs its plug-in at launch, and a screenshot
# run should neither ask for a password nor write into the system's folder.
USBMUXD_SOCKET_ADDRESS="UNIX:$scratch/no-usbmuxd.sock" \
LUMIVAR_PLUGIN_PATH="$scratch/DAL" \
QT_QPA_PLATFORM=xcb \
    timeout --kill-after=5 "$driver_seconds" "$driver" --output "$output" || driver_status=$?
if [[ $driver_status -eq 124 ]]; then
    echo "screenshots.sh: lumivar-screenshots did not finish within $driver_seconds seconds" >&2
    exit 1
fi
if [[ $driver_status -ne 0 ]]; then
    echo "screenshots.sh: lumivar-screenshots exited with status $driver_status" >&2
    exit 1
fi

page_status=0
timeout --kill-after=5 "$driver_seconds" "$page_driver" --output "$output" || page_status=$?
if [[ $page_status -eq 124 ]]; then
    echo "screenshots.sh: lumivar-web-phone-screenshots did not finish within $driver_seconds seconds" >&2
    exit 1
fi
if [[ $page_status -ne 0 ]]; then
    echo "screenshots.sh: lumivar-web-phone-screenshots exited with status $page_status" >&2
    exit 1
fi

shopt -s nullglob
pngs=("$output"/*.png)
if [[ ${#pngs[@]} -eq 0 ]]; then
    echo "screenshots.sh: lumivar-screenshots wrote no PNG to $output" >&2
    exit 1
fi
printf '%s\n' "${pngs[@]}"
