#!/usr/bin/env bash
# The tree configured with CMake's default generator, Unix Makefiles, as Debian's packaging tools
# use it: the files made for the package (manual pages in their language folders, the changelog)
# build as they do with Ninja.
set -euo pipefail

source_dir=$1
compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$work" -G "Unix Makefiles" -DCMAKE_CXX_COMPILER="$compiler" \
    -DKORVELO_BUILD_BENCH=OFF >"$work.log" 2>&1 || { cat "$work.log"; rm -f "$work.log"; exit 1; }
rm -f "$work.log"
cmake --build "$work" --target korvelo_data
for made in data/korvelo_gui.1.gz data/de/korvelo_gui.1.gz data/changelog.gz; do
    gzip -t "$work/$made" || { echo "$made was not made"; exit 1; }
done
