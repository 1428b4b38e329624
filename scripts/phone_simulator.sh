# shellcheck shell=bash
# Sourced by run.sh and screenshots.sh: the phone simulator on loopback, started and stopped by
# its process id.
#
# start_phone_simulator PROGRAM SCRATCH
#   Starts PROGRAM (lumivar-phone) on a free loopback port with no commands on its standard input
#   and sets phone_pid and phone_port. Its event lines go to SCRATCH/phone.log, its errors to
#   SCRATCH/phone.err. Returns 1, with the reason on standard error, when it does not start.
# stop_phone_simulator
#   Stops it; nothing when it is not running.

phone_pid=""
phone_port=""

start_phone_simulator() {
    local program="$1" scratch="$2" first_line fd
    local me
    me="$(basename "$0")"
    mkfifo "$scratch/phone.out"
    "$program" --port 0 --max-resolution 1920x1080 </dev/null >"$scratch/phone.out" \
        2>"$scratch/phone.err" &
    phone_pid=$!
    # Its first line names the port.
    exec {fd}<"$scratch/phone.out"
    if ! IFS= read -r -t 30 first_line <&"$fd"; then
        exec {fd}<&-
        echo "$me: the phone simulator did not start:" >&2
        cat "$scratch/phone.err" >&2
        return 1
    fi
    phone_port="${first_line##*:}"
    if [[ "$first_line" != listening\ 127.0.0.1:* || ! "$phone_port" =~ ^[0-9]+$ ]]; then
        exec {fd}<&-
        echo "$me: unexpected first line from the phone simulator: $first_line" >&2
        return 1
    fi
    # Keep draining the simulator's event lines so that it never blocks on a full pipe.
    cat <&"$fd" >"$scratch/phone.log" &
    exec {fd}<&-
    echo "phone simulator listening on 127.0.0.1:$phone_port"
}

stop_phone_simulator() {
    if [[ -n "$phone_pid" ]]; then
        kill "$phone_pid" 2>/dev/null || true
        wait "$phone_pid" 2>/dev/null || true
        phone_pid=""
    fi
}
