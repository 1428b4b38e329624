#!/usr/bin/env bash
# Test of check_layering.sh on throwaway trees: a clean tree that uses everything each rule
# allows passes silently; the same tree with one fault of each kind fails with exactly one line
# per fault, the same whether the tree is a git work tree or not.
#
# Usage: scripts/check_layering_test.sh [path/to/check_layering.sh]
set -euo pipefail

check="${1:-$(dirname "$0")/check_layering.sh}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# put TREE FILE LINE... writes the lines into TREE/FILE.
put() {
    local tree=$1 file=$2
    shift 2
    mkdir -p "$tree/$(dirname "$file")"
    printf '%s\n' "$@" >"$tree/$file"
}

# expect NAME TREE STATUS EXPECTED-OUTPUT-FILE
expect() {
    local name=$1 tree=$2 status=$3 expected=$4 actual=0
    bash "$check" "$tree" >"$work/out" 2>"$work/err" || actual=$?
    [[ $actual -eq $status ]] || fail "$name: status $actual, expected $status"
    [[ ! -s "$work/err" ]] || fail "$name: wrote to standard error: $(cat "$work/err")"
    if ! diff <(LC_ALL=C sort "$expected") <(LC_ALL=C sort "$work/out") >"$work/diff"; then
        fail "$name: output differs (< expected, > got):"
        cat "$work/diff"
    fi
}

clean="$work/clean"
put "$clean" CMakeLists.txt \
    'add_library(lumivar_asio INTERFACE)'
put "$clean" platform/CMakeLists.txt \
    'add_library(lumivar_platform SHARED a.cpp)' \
    'lumivar_test(NAME platform_tests SOURCES a_test.cpp LIBS lumivar_platform)'
put "$clean" platform/readers/r.h '#include <cstdint>' '#include "platform/readers/internal/q.h"'
put "$clean" platform/frameworks/f.cpp \
    '#include "platform/frameworks/f.h"' '#include "platform/readers/r.h"' '#include <mutex>'
put "$clean" platform/system/a.cpp \
    '#include <unistd.h>' '#include <sys/socket.h>' '#include "platform/system/a.h"' \
    '#include "platform/frameworks/f.h"' '#include "platform/readers/r.h"' \
    '#include "platform/bundle/b.h"'
put "$clean" platform/bundle/b.cpp '#include <fcntl.h>' '#include "platform/system/a.h"'
put "$clean" platform/testing/child.cpp '#include <spawn.h>' '#include <pthread.h>'
put "$clean" shared/records/CMakeLists.txt \
    'add_library(lumivar_records STATIC r.cpp)' \
    'target_link_libraries(lumivar_records PRIVATE nlohmann_json::nlohmann_json "lumivar_platform")'
put "$clean" shared/records/r.cpp \
    '#include "platform/system/a.h"' '#include "shared/video/v.h"' '#include <cstdio>' \
    '#include <csignal>' '#include <ctime>' '#include <queue>' '#include <nlohmann/json.hpp>' \
    '// #include <unistd.h> in a comment is no include'
put "$clean" shared/video/v.cpp \
    '#include <libavcodec/avcodec.h>' '#include "shared/records/r.h"'
put "$clean" shared/link/CMakeLists.txt 'add_subdirectory(channel)' 'add_subdirectory(devices)'
put "$clean" shared/link/channel/CMakeLists.txt \
    'add_library(lumivar_link_channel STATIC c.cpp)' \
    'target_link_libraries(lumivar_link_channel PUBLIC lumivar_platform PRIVATE lumivar_asio)' \
    'lumivar_test(NAME link_channel_tests SOURCES c_test.cpp LIBS lumivar_link_channel lumivar_records)'
put "$clean" shared/link/channel/c.cpp \
    '#include "shared/records/frame_payload.h"' '#include "platform/system/a.h"' \
    '#include "internal/delivery.h"' '#include <asio.hpp>'
put "$clean" shared/link/channel/c_test.cpp \
    '#include "shared/link/channel/c.h"' '#include "shared/records/r.h"' \
    '#include "shared/video/v.h"'
put "$clean" shared/link/channel/testing/phone.h '#include "shared/records/r.h"'
# shellcheck disable=SC2016  # CMake variables, written as it is
put "$clean" shared/link/devices/CMakeLists.txt \
    'message(STATUS "parentheses (in quotes) are no command")' \
    'add_library(lumivar_link STATIC l.cpp)' \
    'target_link_libraries(lumivar_link' \
    '    PUBLIC lumivar_link_channel lumivar_records lumivar_platform' \
    '    PRIVATE lumivar_asio Threads::Threads)' \
    'lumivar_test(NAME link_tests' \
    '    SOURCES l_test.cpp' \
    '    LIBS lumivar_link GTest::gtest ${CMAKE_DL_LIBS}' \
    '    DEPENDS lumivar_phone_sim' \
    '    DEFINITIONS SIMULATOR="$<TARGET_FILE:lumivar_phone_sim>"' \
    '    LABELS threaded' \
    ')'
put "$clean" shared/link/devices/l.cpp \
    '#include <asio.hpp>' '#include <usbmuxd.h>' '#include <plist/plist.h>' \
    '#  include "shared/records/r.h"' '#include "internal/connection.h"' \
    '#include "../../video/v.h"' '#include "shared/link/channel/c.h"'
put "$clean" plugin/CMakeLists.txt \
    'add_library(lumivar_plugin_core STATIC p.cpp)' \
    'target_link_libraries(lumivar_plugin_core PUBLIC lumivar_link)' \
    '# Through the built bundle.' \
    '# layering: the bundle is loaded with the camera host'"'"'s own loader' \
    'lumivar_test(NAME plugin_bundle_tests SOURCES p_test.cpp LIBS lumivar_camera_host)'
put "$clean" plugin/p.cpp '#include "shared/link/devices/l.h"' '#include <gtest/gtest.h>'
put "$clean" tools/phone/CMakeLists.txt \
    'add_library(lumivar_phone_sim STATIC s.cpp)' \
    'target_link_libraries(lumivar_phone_sim PUBLIC lumivar_link lumivar_plugin_core)'
put "$clean" tools/phone/s.cpp '#include "tools/camera/c.h"' '#include "plugin/p.h"'
put "$clean" tools/camera/CMakeLists.txt \
    'add_library(lumivar_camera_host STATIC c.cpp)' \
    'add_library(camera_host_alias ALIAS lumivar_camera_host)' \
    'lumivar_test(NAME camera_tests SOURCES c_test.cpp LIBS lumivar_phone_sim camera_host_alias)'
put "$clean" tools/camera/c.cpp '#include <pipewire/pipewire.h>' '#include "tools/phone/s.h"'
put "$clean" companion/app.cpp \
    '#include <QObject>' '#include <QtWidgets/QMenu>' '#include "tools/camera/c.h"'
put "$clean" bench/CMakeLists.txt \
    'add_executable(lumivar-bench b.cpp)' \
    'target_link_libraries(lumivar-bench PRIVATE lumivar_camera_host benchmark::benchmark)'
put "$clean" bench/b.cpp \
    '#include <benchmark/benchmark.h>' '#include <sys/socket.h>' '#include "companion/app.h"'
put "$clean" fuzz/f.cpp '#include "plugin/p.h"' '#include "bench/b.h"'
put "$clean" docs/notes.md '#include <unistd.h>'
put "$clean" build/debug/generated.cpp '#include <QObject>' '#include <unistd.h>'

: >"$work/nothing"
expect "clean tree" "$clean" 0 "$work/nothing"

faulty="$work/faulty"
cp -R "$clean" "$faulty"
put "$faulty" shared/records/bad.cpp \
    '#include "shared/link/devices/l.h"' '#include "../../tools/phone/s.h"'
put "$faulty" shared/video/bad.cpp '#include "tools/phone/s.h"' '#include <QtCore/QString>'
put "$faulty" platform/system/bad.cpp '#include "shared/records/r.h"'
put "$faulty" platform/stray.cpp '#include <cstdio>'
put "$faulty" platform/readers/bad.cpp \
    '#include "platform/frameworks/f.h"' '#include "platform/system/a.h"' '#include <unistd.h>'
put "$faulty" platform/frameworks/bad.cpp \
    '#include "platform/system/a.h"' '#include "platform/testing/t.h"' '#include <pthread.h>'
put "$faulty" shared/link/devices/bad.cpp \
    '#include "plugin/p.h"' '#include "companion/app.h"' '#include <sys/socket.h>' \
    '#include "bench/b.h"'
put "$faulty" shared/link/channel/testing/peer.h '#include <poll.h>'
put "$faulty" shared/link/stray.cpp '#include <cstdio>'
put "$faulty" shared/link/channel/bad.cpp \
    '#include "shared/link/devices/l.h"' '#include "shared/records/r.h"' '#include "../../video/v.h"'
put "$faulty" plugin/bad.cpp \
    '#include "tools/camera/c.h"' '#include "companion/app.h"' '#include <dlfcn.h>'
put "$faulty" tools/camera/bad.cpp '#include "companion/app.h"' '#include <QWidget>'
put "$faulty" tools/phone/bad_test.cpp '#include <unistd.h>'
put "$faulty" fuzz/bad.cpp '#include <pthread.h>'
put "$faulty" extras/tool.cpp '#include <cstdio>'
cat >>"$faulty/platform/CMakeLists.txt" <<'EOF'
target_link_libraries(lumivar_platform PRIVATE lumivar_records)
EOF
cat >>"$faulty/shared/link/channel/CMakeLists.txt" <<'EOF'
target_link_libraries(lumivar_link_channel PRIVATE lumivar_link)
EOF
cat >>"$faulty/shared/link/devices/CMakeLists.txt" <<'EOF'
lumivar_test(NAME link_fault_tests
    SOURCES link_fault_test.cpp
    LIBS lumivar_link
         lumivar_phone_sim
)
lumivar_test(NAME link_main_tests SOURCES t.cpp LIBS lumivar_link MAIN lumivar_phone_sim)
EOF
cat >>"$faulty/plugin/CMakeLists.txt" <<'EOF'
add_executable(plugin_probe probe.cpp)
target_link_libraries(plugin_probe PRIVATE lumivar_camera_host)
# layering: a reason, but a blank line away

lumivar_test(NAME plugin_far_tests SOURCES t.cpp LIBS camera_host_alias)
# layering:
lumivar_test(NAME plugin_bare_tests SOURCES t.cpp LIBS lumivar_camera_host)
# layering exception for this one
lumivar_test(NAME plugin_loose_tests SOURCES t.cpp LIBS lumivar_camera_host)
EOF

cat >"$work/faults" <<'EOF'
extras/tool.cpp:1: not in the layer table: give its folder a layer in scripts/check_layering.sh
fuzz/bad.cpp:1: includes <pthread.h>: OS headers only in platform
platform/system/bad.cpp:1: includes "shared/records/r.h": layer order, platform/system must not use shared/records
platform/stray.cpp:1: not in the layer table: give its folder a layer in scripts/check_layering.sh
platform/readers/bad.cpp:1: includes "platform/frameworks/f.h": layer order, platform/readers must not use platform/frameworks
platform/readers/bad.cpp:2: includes "platform/system/a.h": layer order, platform/readers must not use platform/system
platform/readers/bad.cpp:3: includes <unistd.h>: OS headers only in platform/system, platform/bundle and platform/testing
platform/frameworks/bad.cpp:1: includes "platform/system/a.h": layer order, platform/frameworks must not use platform/system
platform/frameworks/bad.cpp:2: includes "platform/testing/t.h": layer order, platform/frameworks must not use platform/testing
platform/frameworks/bad.cpp:3: includes <pthread.h>: OS headers only in platform/system, platform/bundle and platform/testing
platform/CMakeLists.txt:3: lumivar_platform links lumivar_records (shared/records): layer order, platform must not use shared/records
plugin/CMakeLists.txt:7: plugin_probe links lumivar_camera_host (tools/camera): layer order, plugin must not use tools/camera
plugin/CMakeLists.txt:10: plugin_far_tests links camera_host_alias (tools/camera): layer order, plugin must not use tools/camera
plugin/CMakeLists.txt:12: plugin_bare_tests links lumivar_camera_host (tools/camera): layer order, plugin must not use tools/camera
plugin/CMakeLists.txt:14: plugin_loose_tests links lumivar_camera_host (tools/camera): layer order, plugin must not use tools/camera
plugin/bad.cpp:1: includes "tools/camera/c.h": layer order, plugin must not use tools/camera
plugin/bad.cpp:2: includes "companion/app.h": layer order, plugin must not use companion
plugin/bad.cpp:3: includes <dlfcn.h>: OS headers only in platform
shared/link/devices/CMakeLists.txt:16: link_fault_tests links lumivar_phone_sim (tools/phone): layer order, shared/link/devices must not use tools/phone
shared/link/devices/CMakeLists.txt:18: link_main_tests links lumivar_phone_sim (tools/phone): layer order, shared/link/devices must not use tools/phone
shared/link/channel/CMakeLists.txt:4: lumivar_link_channel links lumivar_link (shared/link/devices): layer order, shared/link/channel must not use shared/link/devices
shared/link/devices/bad.cpp:1: includes "plugin/p.h": layer order, shared/link/devices must not use plugin
shared/link/devices/bad.cpp:2: includes "companion/app.h": layer order, shared/link/devices must not use companion
shared/link/devices/bad.cpp:3: includes <sys/socket.h>: OS headers only in platform
shared/link/devices/bad.cpp:4: includes "bench/b.h": layer order, shared/link/devices must not use bench
shared/link/channel/testing/peer.h:1: includes <poll.h>: OS headers only in platform
shared/link/stray.cpp:1: not in the layer table: give its folder a layer in scripts/check_layering.sh
shared/link/channel/bad.cpp:1: includes "shared/link/devices/l.h": layer order, shared/link/channel must not use shared/link/devices
shared/link/channel/bad.cpp:2: includes "shared/records/r.h": the channel knows no record, only a message's bytes (frame_payload.h)
shared/link/channel/bad.cpp:3: includes "../../video/v.h": the channel knows no record, only a message's bytes (frame_payload.h)
shared/records/bad.cpp:1: includes "shared/link/devices/l.h": layer order, shared/records must not use shared/link/devices
shared/records/bad.cpp:2: includes "../../tools/phone/s.h": layer order, shared/records must not use tools/phone
shared/video/bad.cpp:1: includes "tools/phone/s.h": layer order, shared/video must not use tools/phone
shared/video/bad.cpp:2: includes <QtCore/QString>: Qt headers only in companion
tools/camera/bad.cpp:1: includes "companion/app.h": layer order, tools/camera must not use companion
tools/camera/bad.cpp:2: includes <QWidget>: Qt headers only in companion
tools/phone/bad_test.cpp:1: includes <unistd.h>: OS headers only in platform
EOF
expect "one fault of each kind" "$faulty" 1 "$work/faults"

if command -v git >/dev/null; then
    # As a work tree: what git tracks or would add, without ignored files and files deleted
    # but not yet committed.
    rm "$faulty/fuzz/bad.cpp"
    git -C "$faulty" init -q
    printf '/build/\n/ignored/\n' >"$faulty/.gitignore"
    put "$faulty" ignored/scratch.cpp '#include <QObject>'
    git -C "$faulty" add -A
    put "$faulty" fuzz/bad.cpp '#include <pthread.h>'
    rm "$faulty/platform/testing/child.cpp"
    expect "the faulty tree as a git work tree" "$faulty" 1 "$work/faults"
fi

status=0
bash "$check" "$work/missing" >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "a missing tree: status $status, expected 2"

if [[ $failures -gt 0 ]]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "check_layering.sh: all cases behave"
