#!/usr/bin/env bash
# The installed program beside a Secret Service (run under support/with_keyring.sh and xvfb-run):
# the key the dialog took goes into the keyring, config.json keeps "api_key" empty, and the next
# start reads the key from the keyring and opens its window without asking, as an upload from the
# command line takes it from there.
# Arguments: the build folder and the local service's executable.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/installed_program.sh"
export HOME=$work/home QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME WAYLAND_DISPLAY
config_dir=$HOME/.config/korvelo_gui
mkdir -p "$config_dir"

coproc SERVICE { exec "$service" --port 0 --data "$work/data" --write-config "$work/service.json"; }
service_pid=$SERVICE_PID
read -r -t 30 _ <&"${SERVICE[0]}" || fail "the local service did not start"
key=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["api_key"])' "$work/service.json")
python3 - "$work/service.json" "$config_dir/config.json" <<'PYTHON'
import json, sys
base = json.load(open(sys.argv[1]))["api_base"]
json.dump({"api_base": base, "api_key": ""}, open(sys.argv[2], "w"), indent=4)
PYTHON
chmod 600 "$config_dir/config.json"

"$usr/bin/korvelo_gui" &
program=$!
dialog=$(visible_window 'API-Key$')
[ -n "$dialog" ] || fail "the first start asked for no key"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 5 "$key"
xdotool key Return
window=$(visible_window '^Korvelo Linux Client$')
[ -n "$window" ] || fail "no window after the key was taken"
grep -q '"api_key": ""' "$config_dir/config.json" || fail "the key went into config.json"
! grep -q "$key" "$config_dir/config.json" || fail "config.json holds the key"
kill "$program"
wait "$program" || true
program=""

# The next start takes the key from the keyring: the window opens, no dialog asks.
"$usr/bin/korvelo_gui" &
program=$!
window=$(visible_window '^Korvelo Linux Client$')
[ -n "$window" ] || fail "the second start opened no window"
if xdotool search --onlyvisible --name 'API-Key$' >/dev/null; then
    fail "the second start asked for the key again"
fi
# A key the service refused would bring the box about it within the start's replies.
if timeout 5 xdotool search --sync --onlyvisible --name '^Fehler$' >/dev/null 2>&1; then
    fail "the start with the key from the keyring failed"
fi
kill "$program"
wait "$program" || true
program=""

# korvelo_gui --upload, which has no window, takes the key from the keyring too.
photo="$work/Foto vom Strand.jpg"
vips black "$photo" 64 48
link=$(env -u DISPLAY "$usr/bin/korvelo_gui" --upload "$photo") ||
    fail "the upload from the command line failed"
[ -n "$link" ] || fail "the upload from the command line gave no link"
grep -q '"original_name": "Foto vom Strand.jpg"' "$work/data/index.json" ||
    fail "the file of the command-line upload is not in the service"
echo "keyring: the key lives in the session's keyring, config.json holds none"
