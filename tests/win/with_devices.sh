#!/bin/sh
# Runs a command (a Windows test binary under wine) with a private X display
# and a private PulseAudio daemon holding a null sink, so that wine's
# Direct3D and audio drivers find devices and the code paths behind an
# opened device run too. Both services end with the command.
set -eu

dir=$(mktemp -d)
xvfb_pid=
pulse_pid=
cleanup() {
    for pid in $xvfb_pid $pulse_pid; do
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -ac 3>"$dir/display" >/dev/null 2>&1 &
xvfb_pid=$!

mkdir -p "$dir/run" "$dir/home"
cat >"$dir/start.pa" <<PA
load-module module-null-sink sink_name=glintora_test sink_properties=device.description=Glintora-Test-Sink
load-module module-native-protocol-unix socket=$dir/run/native auth-anonymous=1
set-default-sink glintora_test
set-default-source glintora_test.monitor
PA
env -i PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/home/.config" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false \
    --log-target=stderr -F "$dir/start.pa" >"$dir/pulseaudio.log" 2>&1 &
pulse_pid=$!

tries=0
until [ -s "$dir/display" ] && [ -S "$dir/run/native" ] &&
    PULSE_SERVER="unix:$dir/run/native" pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "with_devices.sh: Xvfb or pulseaudio did not start" >&2
        cat "$dir/pulseaudio.log" >&2
        exit 1
    fi
    sleep 0.1
done

# A wine server still running from an earlier command has no display (or
# another one), and windows made through it would fail: wait until it ends
# so this command starts its own.
wineserver -w >/dev/null 2>&1 || true

status=0
DISPLAY=":$(head -n1 "$dir/display")" PULSE_SERVER="unix:$dir/run/native" "$@" || status=$?
exit "$status"
