#!/usr/bin/env bash
# First start of a copy of the executable in an empty directory, on a real X server: the program
# must create both configuration files, stop with the error box titled "Fehler" and exit with 1;
# SIGTERM ends it while the box is open.
# On its way it removes the temporary folders a killed start left behind, and nothing else.
set -euo pipefail

exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/korvelo_gui"

# A process that has ended, whose id a folder of a killed start carries.
sh -c 'exit 0' &
gone=$!
wait "$gone"
tmp="$work/tmp"
mkdir -p "$tmp/korvelo_gui_upload_${gone}_aB3dE9" "$tmp/korvelo_gui_thumbnail_${gone}_Xy12Zq" \
    "$tmp/korvelo_gui_upload_aB3dE9" "$tmp/anderes_${gone}_aB3dE9"
echo webp > "$tmp/korvelo_gui_upload_${gone}_aB3dE9/Urlaub.webp"
echo bild > "$tmp/korvelo_gui_thumbnail_${gone}_Xy12Zq/link"
echo alt > "$tmp/korvelo_gui_upload_aB3dE9/bleibt.webp"

export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
TMPDIR="$tmp" "$work/korvelo_gui" &
pid=$!

box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Fehler$' | head -n 1)
[ -n "$box" ] || { echo "no error box appeared"; kill "$pid"; exit 1; }
if xdotool search --onlyvisible --name '^Korvelo Linux Client$' >/dev/null; then
    echo "the main window must not appear when the configuration fails"
    kill "$pid"
    exit 1
fi
xdotool windowfocus --sync "$box" key Return

status=0
wait "$pid" || status=$?
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }

expected='{
    "api_base": "https://korvelo.de/api",
    "api_key": "",
    "default_folder_id": null,
    "convert_to_webp": true,
    "max_size": 800,
    "webp_quality": 82
}'
for f in config.json config.example.json; do
    [ "$(cat "$work/$f")" = "$expected" ] || { echo "$f differs:"; cat "$work/$f"; exit 1; }
done
[ "$(stat -c %a "$work/config.json")" = 600 ] || { echo "config.json is not 0600"; exit 1; }
# A logout while the box is open ends the program all the same, at once.
TMPDIR="$tmp" "$work/korvelo_gui" &
pid=$!
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Fehler$' | head -n 1)
[ -n "$box" ] || { echo "no error box appeared the second time"; kill "$pid"; exit 1; }
kill -TERM "$pid"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    echo "SIGTERM did not end the program while its box was open"
    kill -KILL "$pid"
    exit 1
fi
wait "$pid" || true

left=$(cd "$tmp" && ls -d korvelo_gui_* anderes_* | sort | tr '\n' ' ')
[ "$left" = "anderes_${gone}_aB3dE9 korvelo_gui_upload_aB3dE9 " ] ||
    { echo "temporary folders after the start: $left"; exit 1; }
[ "$(cat "$tmp/korvelo_gui_upload_aB3dE9/bleibt.webp")" = alt ] ||
    { echo "a folder of another name lost its file"; exit 1; }
echo "first start: error box, exit status 1, both files written, stale temporary folders removed"
