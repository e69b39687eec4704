# Sourced by the tests of the installed program: installs the build folder ($1) under /usr in a
# fresh work folder and ends the program and the service they start ($program, $service_pid) and
# removes that folder, however the test ends. Sets build, service (the local service's executable,
# $2), work, root (the tree under which /usr lies), usr, and fail, which ends the test with a
# message.
build=$1
service=$2
work=$(mktemp -d)
program=""
service_pid=""
cleanup() {
    [ -z "$program" ] || kill "$program" 2>/dev/null || true
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
    # A test may take the write permission from the tree, to show that nothing writes there.
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

# Prints the first visible window whose name matches, waiting up to 30 s for one (nothing when none
# came). xdotool walks the window tree, and a window that goes meanwhile (a dialog that closes, one
# of Qt's helper windows) ends that walk with BadWindow: such a walk is simply made again.
visible_window() {
    local id
    for _ in $(seq 150); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || id=""
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
}
