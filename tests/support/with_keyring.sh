#!/usr/bin/env bash
# Runs a command on a session bus of its own beside a real Secret Service: gnome-keyring's daemon
# with a throw-away home and an unlocked login keyring, so that nothing of the user's own keyring
# is read or changed.
#   with_keyring.sh COMMAND...
set -euo pipefail

if [ -z "${KEYRING_BUS_STARTED:-}" ]; then
    exec env KEYRING_BUS_STARTED=1 dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d)
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets --foreground \
    >"$home/daemon.log" 2>&1 &
daemon=$!
cleanup() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# Its name on the bus, asked of the bus itself: a call to the name would start another daemon.
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
        break
    fi
    sleep 0.1
done
status=0
"$@" || status=$?
exit "$status"
