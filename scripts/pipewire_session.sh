# shellcheck shell=bash
# Sourced by test_services.sh and run.sh: a PipeWire session of this run's own (a D-Bus session
# bus unless one is given, then pipewire, then wireplumber), every file it writes in one folder,
# each process stopped by its process id.
#
# start_pipewire_session FOLDER [BUS_ADDRESS]
#   Starts the session with FOLDER as its runtime folder and home. wireplumber needs a session bus
#   and PipeWire must start after it (portal clients see no nodes otherwise): BUS_ADDRESS is used
#   when given, else a bus of the session's own is started first. Sets:
#     pipewire_env   the environment entries (NAME=value) of a client of this session, also
#                    pointing the XDG folders and HOME into FOLDER, so that nothing is written to
#                    the user's home (wireplumber keeps state, GStreamer a registry cache)
#     pipewire_pids  the processes started, in start order
#   Returns 1, with the reason and the service's log on standard error, when a service does not
#   come up within pipewire_ready_seconds (default 30).
# stop_pipewire_session
#   Stops them, last started first; nothing when none runs.
# Logs: FOLDER/dbus.log, FOLDER/pipewire.log, FOLDER/wireplumber.log.

pipewire_env=()
pipewire_pids=()
: "${pipewire_ready_seconds:=30}"

# A bus with no service folders, so nothing is activated behind the run's back.
pipewire_bus_config() {
    local folder="$1"
    cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$folder/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

# pipewire_wait NAME PID SECONDS TEST...: true once TEST succeeds; false when NAME exits first or
# the time runs out, its log on standard error.
pipewire_wait() {
    local name="$1" pid="$2" seconds="$3" tries
    shift 3
    for ((tries = seconds * 20; tries > 0; tries--)); do
        if "$@" 2>/dev/null; then
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 0.05
    done
    echo "$(basename "$0"): $name did not start:" >&2
    cat "$pipewire_folder/$name.log" >&2 || true
    return 1
}

pipewire_has_bus() {
    [[ -s "$pipewire_folder/bus.address" ]]
}

pipewire_has_socket() {
    [[ -S "$pipewire_folder/pipewire-0" ]]
}

# wireplumber registers its own client once it has loaded its configuration.
pipewire_has_session_manager() {
    env "${pipewire_env[@]}" timeout 5 pw-cli ls Client | grep -q 'application.name = "WirePlumber'
}

start_pipewire_session() {
    pipewire_folder="$1"
    local bus="${2:-}" program
    for program in pipewire wireplumber pw-cli dbus-daemon; do
        if ! command -v "$program" >/dev/null; then
            echo "$(basename "$0"): $program is missing; run 'make deps' first" >&2
            return 1
        fi
    done
    mkdir -p "$pipewire_folder"/{home,config,state,data,cache}
    chmod 0700 "$pipewire_folder"
    if [[ -z "$bus" ]]; then
        pipewire_bus_config "$pipewire_folder" >"$pipewire_folder/bus.conf"
        dbus-daemon --config-file="$pipewire_folder/bus.conf" --nofork --nopidfile \
            --print-address=3 3>"$pipewire_folder/bus.address" >"$pipewire_folder/dbus.log" 2>&1 &
        pipewire_pids+=($!)
        pipewire_wait dbus "$!" "$pipewire_ready_seconds" pipewire_has_bus || return 1
        bus="$(head -n 1 "$pipewire_folder/bus.address")"
    fi
    # PIPEWIRE_RUNTIME_DIR wins over XDG_RUNTIME_DIR in libpipewire, so both name the folder; a
    # PIPEWIRE_REMOTE of the caller's would point clients elsewhere.
    pipewire_env=(
        "PIPEWIRE_RUNTIME_DIR=$pipewire_folder"
        "PIPEWIRE_REMOTE=pipewire-0"
        "XDG_RUNTIME_DIR=$pipewire_folder"
        "XDG_CONFIG_HOME=$pipewire_folder/config"
        "XDG_STATE_HOME=$pipewire_folder/state"
        "XDG_DATA_HOME=$pipewire_folder/data"
        "XDG_CACHE_HOME=$pipewire_folder/cache"
        "HOME=$pipewire_folder/home"
        "DBUS_SESSION_BUS_ADDRESS=$bus"
    )
    env "${pipewire_env[@]}" pipewire >"$pipewire_folder/pipewire.log" 2>&1 &
    pipewire_pids+=($!)
    pipewire_wait pipewire "$!" "$pipewire_ready_seconds" pipewire_has_socket || return 1
    env "${pipewire_env[@]}" wireplumber >"$pipewire_folder/wireplumber.log" 2>&1 &
    pipewire_pids+=($!)
    pipewire_wait wireplumber "$!" "$pipewire_ready_seconds" pipewire_has_session_manager ||
        return 1
}

stop_pipewire_session() {
    local i
    for ((i = ${#pipewire_pids[@]} - 1; i >= 0; i--)); do
        kill "${pipewire_pids[i]}" 2>/dev/null || true
        wait "${pipewire_pids[i]}" 2>/dev/null || true
    done
    pipewire_pids=()
}
