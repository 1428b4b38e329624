#!/usr/bin/env bash
# The main job, on the release build, with the phone simulator on loopback playing the phone.
# Without a display: the camera host loads the built plug-in bundle as the camera service would
# and records 10 seconds of the simulator's video to lumivar-recording.mp4 in the working folder;
# ffprobe then shows what a player will find in the file.
# With a display (DISPLAY or WAYLAND_DISPLAY set): the companion app runs against the simulator
# until it is quit; the simulator stops with it.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
# LUMIVAR_RUN_BUILD points at another release build folder (a helper's own, for instance).
build="${LUMIVAR_RUN_BUILD:-$repo/build/release}"
phone="$build/tools/phone/lumivar-phone"
camera="$build/tools/camera/lumivar-camera"
app="$build/companion/lumivar"
plugins="$build/plugin"
recording="$PWD/lumivar-recording.mp4"
seconds=10

display_mode=false
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    display_mode=true
fi
programs=("$phone" "$camera")
if $display_mode; then
    programs=("$phone" "$app")
fi
for program in "${programs[@]}"; do
    if [[ ! -x "$program" ]]; then
        echo "run.sh: $program is missing; build with 'make release' first" >&2
        exit 1
    fi
done

# shellcheck source=scripts/phone_simulator.sh
source "$repo/scripts/phone_simulator.sh"

scratch="$(mktemp -d)"
stop_phone() {
    stop_phone_simulator
    rm -rf "$scratch"
}
trap stop_phone EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_phone_simulator "$phone" "$scratch"
port="$phone_port"

# The phones are the simulator's; the usbmuxd socket is a path where none listens, so that no
# phone on this machine's USB joins in.
export LUMIVAR_PEERS="127.0.0.1:$port"
export USBMUXD_SOCKET_ADDRESS="UNIX:$scratch/no-usbmuxd.sock"

if $display_mode; then
    echo "lumivar is running; quit it from its tray menu (Quit Lumivar) to end the run"
    app_status=0
    "$app" || app_status=$?
    stop_phone
    if [[ $app_status -ne 0 ]]; then
        echo "run.sh: lumivar exited with status $app_status" >&2
    fi
    exit "$app_status"
fi

rm -f "$recording"
"$camera" --plugins "$plugins" --record "$recording" --duration "$seconds"

stop_phone

if [[ ! -s "$recording" ]]; then
    echo "run.sh: no recording was written" >&2
    exit 1
fi
echo
echo "ffprobe $recording:"
ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=codec_name,profile,width,height,avg_frame_rate,nb_read_packets:format=duration \
    -of default=noprint_wrappers=1 "$recording"
