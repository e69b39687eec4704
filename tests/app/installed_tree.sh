#!/usr/bin/env bash
# The tree that `cmake --install` lays out under /usr, started as a user would start it from the
# menu, on a real X server (run under xvfb-run):
# - the standard layout with valid desktop entry, AppStream metadata and manual page;
# - --help, -h, --version and a refused option without any display, and a German message for a
#   start without one;
# - the first start asks for the key in a dialog (cancelled, then given at the next start), and
#   keeps its configuration in ~/.config/korvelo_gui (folder 0700, file 0600)
#   and writes nothing into its tree, not even when root starts it;
# - a file on the command line is converted by the helper in libexec and uploaded, also from a
#   tree moved elsewhere.
# Arguments: the build folder and the local service's executable.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/installed_program.sh"

expected='bin/korvelo_gui
libexec/korvelo_gui/korvelo_convert
share/applications/korvelo_gui.desktop
share/doc/korvelo-gui/changelog.gz
share/doc/korvelo-gui/copyright
share/icons/hicolor/scalable/apps/korvelo_gui.svg
share/man/de/man1/korvelo_gui.1.gz
share/man/man1/korvelo_gui.1.gz
share/metainfo/de.korvelo.korvelo_gui.metainfo.xml'
installed=$(cd "$usr" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files differ:
$installed"
for f in bin/korvelo_gui libexec/korvelo_gui/korvelo_convert; do
    [ -x "$usr/$f" ] || fail "$f is not executable"
    if ldd "$usr/$f" | grep -q "not found"; then fail "unresolved libraries in $f"; fi
done
if ldd "$usr/bin/korvelo_gui" | grep -Eq "libvips|libwebp"; then
    fail "korvelo_gui links an image decoder"
fi

desktop=$usr/share/applications/korvelo_gui.desktop
desktop-file-validate "$desktop"
grep -qx "Exec=korvelo_gui %F" "$desktop" || fail "Exec is wrong"
grep -qx "Icon=korvelo_gui" "$desktop" || fail "Icon is wrong"
grep -qx "MimeType=image/jpeg;image/png;image/bmp;image/webp;" "$desktop" || fail "MimeType is wrong"
appstreamcli validate --no-net "$usr/share/metainfo/de.korvelo.korvelo_gui.metainfo.xml" >/dev/null
for page in man1 de/man1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$usr/share/man/$page/korvelo_gui.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page $page has faults: $warnings"
done
grep -qx "Name=Korvelo Linux Client" "$desktop" || fail "the menu names the program otherwise"

# One version everywhere: the program's, the changelog's and the newest release of the metadata.
version=$("${no_display[@]}" "$usr/bin/korvelo_gui" --version)
changelog=$(zcat "$usr/share/doc/korvelo-gui/changelog.gz" | head -n 1)
metainfo=$(grep -o '<release version="[^"]*"' "$usr/share/metainfo/de.korvelo.korvelo_gui.metainfo.xml" | head -n 1)
[ "$changelog" = "korvelo-gui (${version#korvelo_gui }) unstable; urgency=medium" ] ||
    fail "changelog and program disagree: $changelog / $version"
[ "$metainfo" = "<release version=\"${version#korvelo_gui }\"" ] ||
    fail "metadata and program disagree: $metainfo / $version"

home=$work/home
mkdir -p "$home"
# A user with a home of their own, on no session bus, as on a fresh login.
as_user=(env -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$home")
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
config_dir=$home/.config/korvelo_gui

# No display is needed to ask the program for help, and none to be refused.
help=$("${as_user[@]}" "${no_display[@]}" "$usr/bin/korvelo_gui" --help)
grep -qx "Konfiguration: $config_dir/config.json" <<<"$help" || fail "help names no per-user file:
$help"
status=0
refusal=$("${as_user[@]}" "${no_display[@]}" "$usr/bin/korvelo_gui" --gibt-es-nicht 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "a refused option ended with $status, not 2"
grep -qx "korvelo_gui: Unbekannte Option: --gibt-es-nicht" <<<"$refusal" || fail "refusal: $refusal"
"${as_user[@]}" "${no_display[@]}" "$usr/bin/korvelo_gui" -h | grep -qx "Konfiguration: $config_dir/config.json" ||
    fail "-h is no help"
# A start without any display says so in German, before the toolkit would abort.
status=0
missing=$("${as_user[@]}" "${no_display[@]}" "$usr/bin/korvelo_gui" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a start without display ended with $status, not 1"
grep -q "^korvelo_gui: Keine grafische Oberfläche gefunden" <<<"$missing" || fail "no display: $missing"
[ ! -e "$config_dir" ] || fail "a start without display made the configuration"
# A link to the program elsewhere, as in /usr/local/bin, leads to the same tree.
mkdir "$work/links"
ln -s "$usr/bin/korvelo_gui" "$work/links/korvelo_gui"
"${as_user[@]}" "$work/links/korvelo_gui" --help | grep -qx "Konfiguration: $config_dir/config.json" ||
    fail "a link to the installed program uses another configuration"

# The tree as a package leaves it: read-only for users. Root could write all the same, so its
# listing before and after tells.
chmod -R a-w "$root"
listing() { (cd "$work" && find root -printf '%p %m %s\n' | LC_ALL=C sort); }
before=$(listing)

export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"${as_user[@]}" "$usr/bin/korvelo_gui" &
program=$!
# The first start asks for the key; cancelling ends the program as the missing key always did.
dialog=$(visible_window 'API-Key$')
[ -n "$dialog" ] || fail "no dialog asked for the key"
xdotool windowfocus --sync "$dialog" key Escape
status=0
wait "$program" || status=$?
program=""
[ "$status" -eq 1 ] || fail "the cancelled first start ended with $status, not 1"

[ "$(stat -c %a "$config_dir")" = 700 ] || fail "the configuration folder is not 0700"
[ "$(stat -c %a "$config_dir/config.json")" = 600 ] || fail "config.json is not 0600"
grep -q '"api_key": ""' "$config_dir/config.json" || fail "config.json was not created"
[ -f "$config_dir/config.example.json" ] || fail "config.example.json was not created"
[ "$(listing)" = "$before" ] || fail "the first start wrote into the install tree"

# The next start asks again; a key that the service takes is written into config.json as a
# hand-written one, and the window opens.
coproc SERVICE { exec "$service" --port 0 --data "$work/data" --write-config "$work/service.json"; }
service_pid=$SERVICE_PID
read -r -t 30 _ <&"${SERVICE[0]}" || fail "the local service did not start"
key=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["api_key"])' "$work/service.json")
python3 - "$work/service.json" "$config_dir/config.json" <<'PYTHON'
import json, sys
config = json.load(open(sys.argv[2]))
config["api_base"] = json.load(open(sys.argv[1]))["api_base"]
json.dump(config, open(sys.argv[2], "w"), indent=4)
PYTHON
"${as_user[@]}" "$usr/bin/korvelo_gui" &
program=$!
dialog=$(visible_window 'API-Key$')
[ -n "$dialog" ] || fail "the second start asked for no key"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 5 "  $key  "
xdotool key Return
window=$(visible_window '^Korvelo Linux Client$')
[ -n "$window" ] || fail "no window after the key was taken"
grep -q "\"api_key\": \"$key\"" "$config_dir/config.json" || fail "the key was not written"
[ "$(stat -c %a "$config_dir/config.json")" = 600 ] || fail "config.json is not 0600 after the dialog"
kill "$program"
wait "$program" || true
program=""

# A moved tree still finds its helper; the configuration stays where it is.
chmod -R u+w "$root"
mv "$root" "$work/moved"
usr=$work/moved/usr
photo="$work/Foto vom Strand.jpg"
vips black "$photo" 64 48
"${as_user[@]}" QT_QPA_PLATFORM=offscreen "$usr/bin/korvelo_gui" "$photo" &
program=$!
for _ in $(seq 600); do
    grep -q '"original_name": "Foto vom Strand.jpg"' "$work/data/index.json" 2>/dev/null && break
    kill -0 "$program" 2>/dev/null || fail "the installed program ended before the upload"
    sleep 0.1
done
grep -q '"original_name": "Foto vom Strand.jpg"' "$work/data/index.json" ||
    fail "the file named on the command line was not uploaded"
[ ! -e "$usr/bin/config.json" ] || fail "the installed program wrote beside itself"
echo "installed tree: standard layout, configuration per user, nothing written into the tree"
