#!/usr/bin/env bash
# Runs CMD... with the services the tests need, each private to this run, and stops each one by
# its process id when CMD ends, also when it fails or the run is interrupted:
#   - a D-Bus session bus          DBUS_SESSION_BUS_ADDRESS
#   - Xvfb on a free display       DISPLAY (with its own authority file, XAUTHORITY)
#   - a runtime folder (0700)      XDG_RUNTIME_DIR
#   - PipeWire and wireplumber     PIPEWIRE_RUNTIME_DIR (the runtime folder), on the bus above
#   - XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and HOME in the runtime folder,
#     so that nothing the tests or the services write lands in the user's home
# and LUMIVAR_REQUIRE_DISPLAY=1 and LUMIVAR_REQUIRE_PIPEWIRE=1, so that tests that need the display
# or PipeWire fail instead of skipping.
# Exits with CMD's status.
#
# Usage: scripts/test_services.sh CMD [ARG...]      e.g. scripts/test_services.sh ctest --preset debug
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: test_services.sh CMD [ARG...]" >&2
    exit 2
fi
for program in dbus-daemon Xvfb xauth mcookie pipewire wireplumber pw-cli; do
    if ! command -v "$program" >/dev/null; then
        echo "test_services.sh: $program is missing; run 'make deps' first" >&2
        exit 1
    fi
done

# How long a service may take to say it is ready; a loaded machine under sanitizer builds is slow.
ready_seconds=30

runtime="$(mktemp -d "${TMPDIR:-/tmp}/lumivar-test-services.XXXXXX")"
chmod 0700 "$runtime"
pids=()

# shellcheck source=scripts/pipewire_session.sh
source "$(dirname "$0")/pipewire_session.sh"
pipewire_ready_seconds="$ready_seconds"

# shellcheck disable=SC2317 # Reached through the traps below, which ShellCheck does not follow.
stop_services() {
    local i
    stop_pipewire_session
    # Last started, first stopped.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
    rm -rf "$runtime"
}
cmd_pid=""
# A signal stops CMD first (it runs in the background so that the signal is seen at once), then the
# services through the EXIT trap.
# shellcheck disable=SC2317 # Reached through the traps below.
on_signal() {
    if [[ -n "$cmd_pid" ]]; then
        kill -TERM "$cmd_pid" 2>/dev/null || true
        wait "$cmd_pid" 2>/dev/null || true
    fi
    exit "$1"
}
trap stop_services EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# read_ready NAME FIFO PID: the first line the service writes to FIFO once it is ready.
read_ready() {
    local name="$1" fifo="$2" pid="$3" line="" fd
    exec {fd}<>"$fifo"
    if ! IFS= read -r -t "$ready_seconds" line <&"$fd" || [[ -z "$line" ]]; then
        exec {fd}<&-
        echo "test_services.sh: $name did not start:" >&2
        cat "$runtime/$name.log" >&2 || true
        kill -0 "$pid" 2>/dev/null || echo "test_services.sh: $name exited" >&2
        return 1
    fi
    exec {fd}<&-
    printf '%s\n' "$line"
}

start_session_bus() {
    mkfifo "$runtime/bus.ready"
    pipewire_bus_config "$runtime" >"$runtime/bus.conf"
    dbus-daemon --config-file="$runtime/bus.conf" --nofork --nopidfile \
        --print-address=3 3>"$runtime/bus.ready" >"$runtime/dbus.log" 2>&1 &
    pids+=($!)
    local address
    address="$(read_ready dbus "$runtime/bus.ready" "$!")"
    export DBUS_SESSION_BUS_ADDRESS="$address"
}

start_display() {
    # The server admits only clients that hold this run's cookie. It reads every cookie in the
    # file whatever display it names; clients look one up by display, added once it is known.
    local cookie display
    cookie="$(mcookie)"
    export XAUTHORITY="$runtime/Xauthority"
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add ":0" MIT-MAGIC-COOKIE-1 "$cookie"
    mkfifo "$runtime/display.ready"
    Xvfb -displayfd 3 -nolisten tcp -auth "$XAUTHORITY" -screen 0 1280x800x24 \
        3>"$runtime/display.ready" >"$runtime/xvfb.log" 2>&1 &
    pids+=($!)
    display="$(read_ready xvfb "$runtime/display.ready" "$!")"
    xauth -q -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
    export DISPLAY=":$display"
}

# PipeWire starts after the bus it registers on; its clients' environment becomes the tests'.
start_pipewire() {
    start_pipewire_session "$runtime" "$DBUS_SESSION_BUS_ADDRESS"
    export "${pipewire_env[@]}"
}

start_session_bus
start_display
start_pipewire
export LUMIVAR_REQUIRE_DISPLAY=1
export LUMIVAR_REQUIRE_PIPEWIRE=1
# The tests' display is the one above, never a desktop session's.
unset WAYLAND_DISPLAY

# Standard input stays CMD's own, which a background command would otherwise lose.
"$@" <&0 &
cmd_pid=$!
status=0
wait "$cmd_pid" || status=$?
cmd_pid=""
exit "$status"
