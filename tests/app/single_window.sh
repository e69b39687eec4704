#!/usr/bin/env bash
# Two starts of one configuration in one session (run under dbus-run-session): the second hands
# its file, named relative to another folder, to the first window and ends with 0 within a few
# seconds; one process uploads both files. Arguments: korvelo_gui and the local service.
set -euo pipefail

gui=$1
service=$2
work=$(mktemp -d)
first=""
service_pid=""
cleanup() {
    [ -z "$first" ] || kill "$first" 2>/dev/null || true
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

# A folder with the program beside its helper, configured for the local service.
app=$work/app
mkdir -p "$app" "$work/anderswo"
cp "$gui" "$(dirname "$gui")/korvelo_convert" "$app/"
coproc SERVICE { exec "$service" --port 0 --data "$work/data" --write-config "$app/config.json"; }
service_pid=$SERVICE_PID
read -r -t 30 _ <&"${SERVICE[0]}" || fail "the local service did not start"
vips black "$work/erstes.jpg" 64 48
vips black "$work/zweites.png" 48 64

uploaded() { grep -q "\"original_name\": \"$1\"" "$work/data/index.json" 2>/dev/null; }
wait_for_upload() {
    for _ in $(seq 600); do
        uploaded "$1" && return 0
        kill -0 "$first" 2>/dev/null || fail "the first window ended"
        sleep 0.1
    done
    fail "$1 was not uploaded"
}

export QT_QPA_PLATFORM=offscreen
"$app/korvelo_gui" "$work/erstes.jpg" &
first=$!
wait_for_upload erstes.jpg

started=$(date +%s%N)
status=0
(cd "$work/anderswo" && timeout 20 "$app/korvelo_gui" ../zweites.png) || status=$?
ended=$(date +%s%N)
[ "$status" -eq 0 ] || fail "the second start ended with $status, not 0"
wait_for_upload zweites.png
processes=$(pgrep -c -f "^$app/korvelo_gui( |$)" || true)
[ "$processes" -eq 1 ] || fail "$processes processes of korvelo_gui run, not 1"
echo "second start handed its file over and ended in $(((ended - started) / 1000000)) ms"

# A window that is stopped does not answer: a later start uploads its file in a window of its
# own, and the stopped one, running again, does not upload it a second time.
vips black "$work/drittes.png" 40 40
vips black "$work/viertes.png" 30 30
kill -STOP "$first"
"$app/korvelo_gui" "$work/drittes.png" &
third=$!
for _ in $(seq 600); do uploaded drittes.png && break; sleep 0.1; done
uploaded drittes.png || fail "the start beside a stopped window did not upload its file"
kill "$third"
wait "$third" || true
kill -CONT "$first"
timeout 20 "$app/korvelo_gui" "$work/viertes.png" || fail "the window running again took no files"
wait_for_upload viertes.png
[ "$(grep -c '"original_name": "drittes.png"' "$work/data/index.json")" -eq 1 ] ||
    fail "drittes.png was uploaded twice"
echo "a stopped window keeps no files; running again, it uploads nothing twice"
