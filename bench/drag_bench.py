#!/usr/bin/python3
"""Times a drop by a real drag on an X server, from the release of the button to the upload
request, against `vips thumbnail` of the same 16-megapixel photo, side by side in one run.

Tiles the benchmark photos into a 16-megapixel JPEG (as bench/round_bench.py does) and starts the
local Korvelo service. Then, interleaved so that load from other processes hits both alike, it
runs:

  drag      xdnd_drop opens korvelo_gui's window on a virtual X server (xvfb-run), and xdotool
            drags the photo from another process (drag_source) over the window for about a
            second, rests 0.3 s over the drop area and lets go; it reports the seconds from the
            release to the upload request;
  vips      `vips thumbnail` of the same photo, as a user could put one together.

It prints the medians, the ratio and the target: drop to request <= 0.5x one `vips thumbnail`.
Run by hand, not by CTest, in an optimised build:

    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELO_BUILD_BENCH=ON
    ninja -C build-rel korvelo_convert korvelo_local_service xdnd_drop drag_source
    bench/drag_bench.py --build build-rel [--images DIR] [--runs N]

Needs Debian's libvips-tools, xvfb and xdotool.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from round_bench import REPO, make_photos, timed, vips_thumbnail


def drag(build, config_dir, photo):
    _, output = timed(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                       str(build / "xdnd_drop"), str(config_dir), str(build / "drag_source"),
                       str(photo)],
                      env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    return json.loads(output.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", type=Path, default=REPO.parent / "shared" / "bench-images",
                        help="folder with path.jpg, stands.jpg and cups.jpg")
    parser.add_argument("--build", type=Path, default=REPO / "build-rel",
                        help="build tree that holds korvelo_convert, xdnd_drop and drag_source")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each")
    args = parser.parse_args()

    build = args.build.resolve()
    for program in ["korvelo_convert", "korvelo_local_service", "xdnd_drop", "drag_source"]:
        if not (build / program).exists():
            sys.exit(f"{build / program} not found: build it with ninja -C {build} {program}")
    for tool in ["vips", "xvfb-run", "xdotool"]:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: apt-get install libvips-tools xvfb xdotool")

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; "
          f"shared with other work, so every figure is the median of {args.runs} interleaved runs")
    with tempfile.TemporaryDirectory(prefix="drag_bench_") as temp:
        work = Path(temp)
        photo = make_photos(args.images, work)[0]
        config_dir = work / "app"
        config_dir.mkdir()
        service = subprocess.Popen(
            [str(build / "korvelo_local_service"), "--port", "0", "--data", str(work / "data"),
             "--write-config", str(config_dir / "config.json")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            service.stdout.readline()  # listening, config.json written
            requests, enters, thumbnails = [], [], []
            for run in range(args.runs + 1):  # the first run warms the page cache
                dropped = drag(build, config_dir, photo)
                seconds = timed(vips_thumbnail(photo, work / "single.webp"))[0]
                if run > 0:
                    requests.append(dropped["request"])
                    enters.append(dropped["enter"])
                    thumbnails.append(seconds)
        finally:
            service.terminate()
            service.wait()

    median = statistics.median
    ratio = median(requests) / median(thumbnails)
    print("\none photo of 16.4 MP, dragged over the window for about a second, resting 0.3 s")
    print(f"  drag reached the window, after the press  {median(enters):7.3f} s")
    print(f"  release to upload request                 {median(requests):7.3f} s  "
          f"({min(requests):.3f}-{max(requests):.3f})")
    print(f"  one vips thumbnail                        {median(thumbnails):7.3f} s  "
          f"({min(thumbnails):.3f}-{max(thumbnails):.3f})")
    print(f"  release to request / vips thumbnail: {ratio:.2f}x")
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    print("target:")
    print(f"  {'met' if ratio <= 0.5 else 'NOT met':<8} drop by a real drag to request "
          f"<= 0.5x vips thumbnail ({ratio:.2f}x)")


if __name__ == "__main__":
    main()
