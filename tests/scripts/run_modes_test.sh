#!/usr/bin/env bash
# scripts/run creates the settings folder and the log before Glintora does:
# under a loose umask (022) they must still come out private (0700, 0600),
# as the program would make them. The build and the programs are stand-ins
# so that only the script's own file handling runs.
#   tests/scripts/run_modes_test.sh SOURCE_DIR
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/linux/src" "$work/bin"
cp "$source/scripts/run" "$tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
settings=$work/home/.config/Glintora
# glintora-tool config prints the settings folder on its second line.
printf '#!/bin/sh\necho "{}"\necho "%s"\n' "$settings" >"$tree/build/linux/src/glintora-tool"
# Glintora says something on standard error, which the script logs.
printf '#!/bin/sh\necho "a library speaks" >&2\nexit 0\n' >"$tree/build/linux/src/glintora"
chmod +x "$tree/scripts/run" "$tree/scripts/setup" "$work/bin/cmake" "$tree/build/linux/src/"*

(umask 022 && HOME=$work/home PATH=$work/bin:$PATH DISPLAY=:99 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$tree/scripts/run" --background) >"$work/out" 2>&1
status=$?
cat "$work/out"
fail=0
[ "$status" -eq 0 ] || { echo "FAIL: scripts/run exited $status" >&2; fail=1; }
# The writer behind the log may finish just after the script.
for _ in $(seq 50); do grep -q 'stderr: a library speaks' "$settings/glintora.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'stderr: a library speaks' "$settings/glintora.log" || { echo "FAIL: the log lacks the program's stderr" >&2; fail=1; }
for entry in "$settings:700" "$settings/glintora.log:600" "$work/home/.config:700"; do
    path=${entry%:*} want=${entry##*:}
    got=$(stat -c %a "$path" 2>/dev/null)
    [ "$got" = "$want" ] || { echo "FAIL: $path has mode $got, not $want" >&2; fail=1; }
done
((fail == 0)) && echo "scripts/run creates nothing looser than the program would"

# A request to the running instance, with or without a length, answers on
# the terminal and starts no virtual display even where there is none.
printf '#!/bin/sh\ntouch "%s"\necho 99\nsleep 5\n' "$work/xvfb-started" >"$work/bin/Xvfb"
chmod +x "$work/bin/Xvfb"
for mode in --save-replay --save-replay=30; do
    rm -f "$work/xvfb-started"
    (env -u DISPLAY HOME=$work/home PATH=$work/bin:$PATH DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        "$tree/scripts/run" "$mode") >"$work/out-request" 2>&1
    status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: scripts/run $mode exited $status" >&2; fail=1; }
    grep -q 'a library speaks' "$work/out-request" ||
        { echo "FAIL: scripts/run $mode did not answer on the terminal" >&2; fail=1; }
    if [ -e "$work/xvfb-started" ] || grep -q 'started Xvfb' "$work/out-request"; then
        echo "FAIL: scripts/run $mode started Xvfb" >&2
        fail=1
    fi
done

# Without a session bus the script runs a private one: what its daemon says
# ("Failed to set fd limit" and the like) goes to the log, never the
# terminal, while a request to the running instance still answers there.
if command -v dbus-run-session >/dev/null 2>&1; then
    for mode in --background --save-replay --save-replay=30; do
        (umask 022 && env -u DBUS_SESSION_BUS_ADDRESS HOME=$work/home PATH=$work/bin:$PATH DISPLAY=:99 \
            XDG_RUNTIME_DIR=/nonexistent "$tree/scripts/run" "$mode") >"$work/out-bus" 2>&1
        status=$?
        [ "$status" -eq 0 ] || { echo "FAIL: scripts/run $mode exited $status" >&2; fail=1; }
        if grep -q 'dbus-daemon' "$work/out-bus"; then
            echo "FAIL: the private bus spoke on the terminal ($mode):" >&2
            cat "$work/out-bus" >&2
            fail=1
        fi
        if [ "$mode" != --background ] && ! grep -q 'a library speaks' "$work/out-bus"; then
            echo "FAIL: $mode's own standard error did not reach the terminal" >&2
            fail=1
        fi
    done
fi
exit "$fail"
