#!/usr/bin/env bash
# The main job, on the optimised build of the shipped programs (build/programs), as a user meets
# the product: the phone simulator on loopback plays the phone, lumivar-camera --serve loads the
# built plug-in bundle and publishes its camera on a PipeWire session of this run's own, and a
# real PipeWire client (GStreamer's pipewiresrc) records 10 seconds of the camera's H.264, as the
# node hands it out, to lumivar-recording.mp4 in the working folder; ffprobe then shows what a
# player will find there.
# With a display (DISPLAY or WAYLAND_DISPLAY set) the companion app runs too, on the user's
# desktop, against the same simulator, with its main window open (the phone's controls and its
# preview), and the run ends when it is quit.
# Everything started here is stopped by its process id.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
# LUMIVAR_RUN_BUILD points at another optimised build folder (a helper's own, for instance).
build="${LUMIVAR_RUN_BUILD:-$repo/build/programs}"
phone="$build/tools/phone/lumivar-phone"
camera="$build/tools/camera/lumivar-camera"
app="$build/companion/lumivar"
plugins="$build/plugin"
recording="$PWD/lumivar-recording.mp4"
seconds=10
# How long the camera may take to appear on PipeWire, and its first frame to reach the recorder.
ready_seconds=30

display_mode=false
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    display_mode=true
fi
programs=("$phone" "$camera")
if $display_mode; then
    programs+=("$app")
fi
for program in "${programs[@]}"; do
    if [[ ! -x "$program" ]]; then
        echo "run.sh: $program is missing; build with 'make programs' first" >&2
        exit 1
    fi
done
for program in gst-launch-1.0 ffprobe; do
    if ! command -v "$program" >/dev/null; then
        echo "run.sh: $program is missing; run 'make deps' first" >&2
        exit 1
    fi
done

# shellcheck source=scripts/phone_simulator.sh
source "$repo/scripts/phone_simulator.sh"
# shellcheck source=scripts/pipewire_session.sh
source "$repo/scripts/pipewire_session.sh"

scratch="$(mktemp -d)"
camera_pid=""
app_pid=""
# stop_pid NAME: stops the process whose id the variable NAME holds, and forgets it.
stop_pid() {
    local -n pid="$1"
    if [[ -n "$pid" ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
    fi
}
stop_all() {
    stop_pid app_pid
    stop_pid camera_pid
    stop_pipewire_session
    stop_phone_simulator
    rm -rf "$scratch"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_phone_simulator "$phone" "$scratch"
start_pipewire_session "$scratch/pipewire"
echo "PipeWire and wireplumber running in $scratch/pipewire"

# The phones are the simulator's; the usbmuxd socket is a path where none listens, so that no
# phone on this machine's USB joins in.
phone_env=("LUMIVAR_PEERS=127.0.0.1:$phone_port"
    "USBMUXD_SOCKET_ADDRESS=UNIX:$scratch/no-usbmuxd.sock")

if $display_mode; then
    # The app belongs to the user's desktop (its tray, its bus), not to the private session. It
    # installs its plug-in at launch: into the run's own folder, so that the demo asks for no
    # password and leaves the system's plug-in folder as it was.
    env "${phone_env[@]}" "LUMIVAR_PLUGIN_PATH=$scratch/DAL" "$app" &
    app_pid=$!
fi

env "${pipewire_env[@]}" "${phone_env[@]}" "$camera" --serve --plugins "$plugins" \
    >"$scratch/camera.log" 2>&1 &
camera_pid=$!

# camera_node: the node.name of the first Video/Source node described "Lumivar".
camera_node() {
    env "${pipewire_env[@]}" timeout 5 pw-cli ls Node | awk '
        /^[[:space:]]*id [0-9]+,/ { if (source && lumivar && name != "") { print name; exit }
                                    name = ""; source = 0; lumivar = 0 }
        /node.name = /            { name = $0; sub(/^[^"]*"/, "", name); sub(/"$/, "", name) }
        /media.class = "Video\/Source"/      { source = 1 }
        /node.description = "Lumivar"/       { lumivar = 1 }
        END { if (source && lumivar && name != "") print name }' | head -n 1
}
node=""
for ((tries = ready_seconds * 10; tries > 0; tries--)); do
    node="$(camera_node)"
    if [[ -n "$node" ]] || ! kill -0 "$camera_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [[ -z "$node" ]]; then
    echo "run.sh: the camera did not appear on PipeWire:" >&2
    cat "$scratch/camera.log" >&2
    exit 1
fi
echo "camera on PipeWire: node $node"

# H.264 straight from the node (no decoding and encoding again), 10 seconds of the simulator's 30
# frames a second; the stream's end makes mp4mux write the file's index. The muxer keeps buffers a
# while, which would leave pipewiresrc none to receive into unless it copies them (always-copy);
# the time stamps are the node's own (each buffer's header carries the time it was sent).
# Should the frames stop coming, timeout's interrupt ends the stream (-e) with what came.
rm -f "$recording"
echo "recording $seconds s from the camera to $recording"
recorder_status=0
env "${pipewire_env[@]}" timeout --foreground -s INT "$((seconds + ready_seconds))" gst-launch-1.0 -e -q \
    pipewiresrc target-object="$node" num-buffers="$((seconds * 30))" always-copy=true \
    ! video/x-h264,stream-format=byte-stream,alignment=au ! h264parse \
    ! mp4mux ! filesink location="$recording" >"$scratch/recorder.log" 2>&1 ||
    recorder_status=$?
# The service's summary: consumers, frames served, drops.
kill -INT "$camera_pid" 2>/dev/null || true
wait "$camera_pid" 2>/dev/null || true
camera_pid=""
echo
echo "lumivar-camera --serve:"
cat "$scratch/camera.log"

if [[ $recorder_status -ne 0 || ! -s "$recording" ]]; then
    echo "run.sh: no recording was written" >&2
    cat "$scratch/recorder.log" >&2
    exit 1
fi
echo
echo "ffprobe $recording:"
ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=codec_name,profile,width,height,avg_frame_rate,nb_read_packets:format=duration \
    -of default=noprint_wrappers=1 "$recording"

if $display_mode; then
    echo
    echo "lumivar is running; quit it from its tray menu (Quit Lumivar) to end the run"
    app_status=0
    wait "$app_pid" || app_status=$?
    app_pid=""
    if [[ $app_status -ne 0 ]]; then
        echo "run.sh: lumivar exited with status $app_status" >&2
    fi
    exit "$app_status"
fi
