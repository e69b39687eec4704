#!/usr/bin/env bash
# The program ends within a second of SIGTERM while the service's host name is still being looked
# up, however long the resolver takes (run under dbus-run-session). A start made meanwhile opens
# a window of its own. Arguments: korvelo_gui and the resolver that stalls (an LD_PRELOAD module).
set -euo pipefail

gui=$1
resolver=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

# The program beside its helper, for a service whose name never resolves.
app=$work/app
mkdir -p "$app"
cp "$gui" "$(dirname "$gui")/korvelo_convert" "$app/"
cat >"$app/config.json" <<'JSON'
{
    "api_base": "https://korvelo.stalled.test/api",
    "api_key": "schluessel"
}
JSON
chmod 600 "$app/config.json"
vips black "$work/bild.png" 16 16

export QT_QPA_PLATFORM=offscreen
export STALLED_RESOLVER_LOG=$work/lookups
touch "$STALLED_RESOLVER_LOG"
lookups() { wc -l <"$STALLED_RESOLVER_LOG"; }

# start ARGS... starts a window and waits until its first call hangs in the look-up.
start() {
    local before
    before=$(lookups)
    LD_PRELOAD=$resolver "$app/korvelo_gui" "$@" &
    started=$!
    pids+=("$started")
    for _ in $(seq 300); do
        [ "$(lookups)" -gt "$before" ] && return 0
        kill -0 "$started" 2>/dev/null || fail "the window ended before its first call"
        sleep 0.05
    done
    fail "the window made no call to the service"
}

# ends_within PID MILLISECONDS: waits for the process to end and says how long that took.
ends_within() {
    local pid=$1 limit=$2 begun
    begun=$(date +%s%N)
    while kill -0 "$pid" 2>/dev/null; do
        [ $((($(date +%s%N) - begun) / 1000000)) -lt 20000 ] || break
        sleep 0.01
    done
    took=$((($(date +%s%N) - begun) / 1000000))
    kill -0 "$pid" 2>/dev/null && fail "the program still runs ${took} ms after SIGTERM"
    [ "$took" -le "$limit" ] || fail "the program ended ${took} ms after SIGTERM, not within $limit"
    wait "$pid" || true
}

start
first=$started
kill -TERM "$first"
ends_within "$first" 1000
echo "SIGTERM during the look-up: ended in $took ms"

# A second start right after the first was told to end: it hands nothing to a process without a
# window but opens its own, whose call then hangs too.
start
first=$started
kill -TERM "$first"
start "$work/bild.png"
second=$started
ends_within "$first" 1000
kill -0 "$second" 2>/dev/null || fail "the second start ended instead of opening its window"
kill -TERM "$second"
ends_within "$second" 1000
echo "a start beside an ending window opened its own; it ended in $took ms"
