#!/usr/bin/env bash
# `cmake --install` into a fresh prefix must give a folder that runs on its own: executable, icon
# and a valid desktop file that points into that folder.
set -euo pipefail

build=$1
prefix=$(mktemp -d)/korvelo_gui
trap 'rm -rf "$(dirname "$prefix")"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in korvelo_gui korvelo_gui.svg korvelo_gui.desktop; do
    [ -f "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
[ -x "$prefix/korvelo_gui" ] || { echo "korvelo_gui is not executable"; exit 1; }
desktop-file-validate "$prefix/korvelo_gui.desktop"
grep -qx "Exec=\"$prefix/korvelo_gui\"" "$prefix/korvelo_gui.desktop" || { echo "Exec is wrong"; exit 1; }
grep -qx "Icon=$prefix/korvelo_gui.svg" "$prefix/korvelo_gui.desktop" || { echo "Icon is wrong"; exit 1; }
grep -qx "StartupWMClass=korvelo_gui" "$prefix/korvelo_gui.desktop"
if ldd "$prefix/korvelo_gui" | grep -q "not found"; then
    echo "unresolved libraries"; exit 1
fi
echo "installed layout is complete"
