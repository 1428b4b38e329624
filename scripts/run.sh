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

scratch="$(mktemp -d)"
phone_pid=""
stop_phone() {
    if [[ -n "$phone_pid" ]]; then
        kill "$phone_pid" 2>/dev/null || true
        wait "$phone_pid" 2>/dev/null || true
        phone_pid=""
    fi
    rm -rf "$scratch"
}
trap stop_phone EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator reads commands on standard input; it gets none. Its first line names the port.
mkfifo "$scratch/phone.out"
"$phone" --port 0 --max-resolution 1920x1080 </dev/null >"$scratch/phone.out" 2>"$scratch/phone.err" &
phone_pid=$!
exec {phone_out}<"$scratch/phone.out"
if ! IFS= read -r -t 30 first_line <&"$phone_out"; then
    echo "run.sh: the phone simulator did not start:" >&2
    cat "$scratch/phone.err" >&2
    exit 1
fi
port="${first_line##*:}"
if [[ "$first_line" != listening\ 127.0.0.1:* || ! "$port" =~ ^[0-9]+$ ]]; then
    echo "run.sh: unexpected first line from the phone simulator: $first_line" >&2
    exit 1
fi
# Keep draining the simulator's event lines so that it never blocks on a full pipe.
cat <&"$phone_out" >"$scratch/phone.log" &
exec {phone_out}<&-
echo "phone simulator listening on 127.0.0.1:$port"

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
