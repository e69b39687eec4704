#!/usr/bin/env bash
# DISPLAY names an X display at which nothing answers: the program says so in German and ends
# with 1, as without any display, instead of the toolkit's English abort.
set -euo pipefail

exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/korvelo_gui"

# A display number no X server of this machine uses.
number=4711
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
    number=$((number + 1))
done

status=0
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$number" XAUTHORITY=/nonexistent \
    HOME="$work" XDG_CONFIG_HOME="$work/config" \
    "$work/korvelo_gui" >"$work/out" 2>"$work/err" </dev/null || status=$?
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; cat "$work/err"; exit 1; }
grep -q "^korvelo_gui: Die grafische Oberfläche :$number antwortet nicht" "$work/err" || {
    echo "no German line about the display:"
    cat "$work/err"
    exit 1
}
if grep -qi "could not connect\|This application failed to start" "$work/err"; then
    echo "the toolkit's English words are shown:"
    cat "$work/err"
    exit 1
fi
