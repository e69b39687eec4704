#!/usr/bin/env bash
# `cmake --install` into a fresh prefix must give a folder that runs on its own: executable, its
# conversion helper, icon and a valid desktop file that points into that folder. The window's
# executable maps no image decoder: those run only in the helper.
set -euo pipefail

build=$1
prefix=$(mktemp -d)/korvelo_gui
trap 'rm -rf "$(dirname "$prefix")"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in korvelo_gui korvelo_convert korvelo_gui.svg korvelo_gui.desktop; do
    [ -f "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
for f in korvelo_gui korvelo_convert; do
    [ -x "$prefix/$f" ] || { echo "$f is not executable"; exit 1; }
done
desktop-file-validate "$prefix/korvelo_gui.desktop"
grep -qx "Exec=\"$prefix/korvelo_gui\"" "$prefix/korvelo_gui.desktop" || { echo "Exec is wrong"; exit 1; }
grep -qx "Icon=$prefix/korvelo_gui.svg" "$prefix/korvelo_gui.desktop" || { echo "Icon is wrong"; exit 1; }
grep -qx "StartupWMClass=korvelo_gui" "$prefix/korvelo_gui.desktop"
for f in korvelo_gui korvelo_convert; do
    if ldd "$prefix/$f" | grep -q "not found"; then
        echo "unresolved libraries in $f"; exit 1
    fi
done
if ldd "$prefix/korvelo_gui" | grep -Eq "libvips|libwebp"; then
    echo "korvelo_gui links an image decoder"; exit 1
fi
# A copy of the folder works anywhere: the window finds the helper beside its own real path.
copy=$(dirname "$prefix")/kopie
cp -r "$prefix" "$copy"
printf 'P3\n1 1\n255\n0 0 0\n' >"$copy/kein_bild.png"
"$copy/korvelo_convert" "$copy/kein_bild.png" "$copy/aus.webp" 2>"$copy/fehler.txt" && {
    echo "korvelo_convert accepted a PPM"; exit 1
}
grep -q "^Das Dateiformat wird nicht unterstützt: " "$copy/fehler.txt" || {
    echo "korvelo_convert does not run from a copied folder"; cat "$copy/fehler.txt"; exit 1
}
echo "installed layout is complete"
