#!/usr/bin/python3
"""Times the start of korvelo_convert and a conversion by the window's own path, with the helper
that waits for its job, against `vips thumbnail` side by side in one run.

  libraries  how many shared libraries korvelo_convert loads (ldd), and for each library it names
             itself what that brings along and what loading it costs: a run of /bin/true with the
             library preloaded, less a plain one, interleaved
  start      korvelo_convert on a 16 x 16 JPEG, as a process of its own, against `vips thumbnail`
             of the same file: nearly all of it is starting the process
  photos     16 and 65 megapixel JPEGs: korvelo_convert as a process of its own, the window's path
             (bench/window_convert: convert_to_webp with the helper waiting, timed from the call
             until the WebP is there) and `vips thumbnail`, interleaved; the peak memory of each
             (GNU time's for processes; for the waiting helper its own high-water mark, read from
             /proc while it works in one more run, which is not timed)
  waiting    what a helper that waits holds: its memory (resident, proportional, private) and the
             processor time it uses while it waits

With --before DIR, DIR/korvelo_convert (an earlier build) runs beside this build's in every row
that starts a process. Run by hand, not by CTest:

    bench/helper_bench.py [--build DIR] [--before DIR] [--images DIR] [--runs N]

Needs Debian's libvips-tools and time, and a build of korvelo_convert and window_convert
(ninja -C build korvelo_convert window_convert).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from convert_bench import run

REPO = Path(__file__).resolve().parent.parent
MAX_SIZE = 800
QUALITY = 82
PHOTOS = [("16 MP", 2, 2), ("65 MP", 4, 4)]
TILES = ["path.jpg", "stands.jpg", "cups.jpg"]


def libraries(program):
    """The shared libraries ldd names for program, by name."""
    output = subprocess.run(["ldd", str(program)], capture_output=True, text=True,
                            check=True).stdout
    return [line.split()[0] for line in output.splitlines() if line.strip()]


def needed(program):
    output = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True,
                            check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", output)


def resolved(program):
    """Name to path of every library ldd finds for program."""
    output = subprocess.run(["ldd", str(program)], capture_output=True, text=True,
                            check=True).stdout
    paths = {}
    for line in output.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>":
            paths[parts[0]] = parts[2]
    return paths


def wall(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                   env=env)
    return time.perf_counter() - start


def vips_thumbnail(source, target):
    return ["vips", "thumbnail", str(source), f"{target}[Q={QUALITY},effort=6,strip]",
            str(MAX_SIZE)]


class WindowPath:
    """bench/window_convert: conversions by the window's own path, one at a time."""

    def __init__(self, build):
        self.process = subprocess.Popen([str(build / "bench" / "window_convert"),
                                         str(build / "korvelo_convert")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def convert(self, source, watch=False):
        """Seconds the conversion took and, when watched, the helper's peak memory in KiB. The
        watching reads /proc often and takes processor time from the conversion: a watched run is
        not a timed one."""
        self.process.stdin.write(f"{source}\n")
        self.process.stdin.flush()
        ready = self.process.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "ready":
            sys.exit(f"window_convert: {ready}")
        pid = int(ready[1])
        peak = [0]
        done = threading.Event()

        def follow():
            while not done.is_set():
                try:
                    status = Path(f"/proc/{pid}/status").read_text()
                except OSError:
                    return
                found = re.search(r"VmHWM:\s+(\d+) kB", status)
                if found:
                    peak[0] = max(peak[0], int(found.group(1)))
                time.sleep(0.002)

        watcher = threading.Thread(target=follow)
        if watch:
            watcher.start()
        line = self.process.stdout.readline().split()
        done.set()
        if watch:
            watcher.join()
        if len(line) != 2 or line[0] != "done":
            sys.exit(f"window_convert: {line}")
        return float(line[1]), peak[0]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def median(values):
    return statistics.median(values)


def spread(values):
    return f"({min(values) * 1000:.0f}-{max(values) * 1000:.0f} ms)"


def library_costs(helper, runs):
    print(f"\nlibraries that {helper} names itself, what each brings along and costs to load"
          f" (/bin/true with it preloaded, less a plain /bin/true; median of {runs}):")
    paths = resolved(helper)
    rows = []
    for name in needed(helper):
        path = paths.get(name)
        if path is None:
            continue
        env = dict(os.environ, LD_PRELOAD=path)
        brought = len(libraries(path))
        loaded, plain = [], []
        for _ in range(runs + 1):
            loaded.append(wall(["/bin/true"], env))
            plain.append(wall(["/bin/true"]))
        cost = median(loaded[1:]) - median(plain[1:])
        rows.append((cost, name, brought))
    for cost, name, brought in sorted(rows, reverse=True):
        print(f"  {name:<24} {brought:>4} libraries  {cost * 1000:6.1f} ms")


def make_photo(images, across, down, target):
    tiles = [str(images / TILES[i % len(TILES)]) for i in range(across * down)]
    subprocess.run(["vips", "arrayjoin", " ".join(tiles), f"{target}[Q=90]", "--across",
                    str(across)], check=True, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build tree with korvelo_convert and bench/window_convert")
    parser.add_argument("--before", type=Path, help="folder with an earlier korvelo_convert")
    parser.add_argument("--images", type=Path, default=REPO.parent / "shared" / "bench-images",
                        help="folder with path.jpg, stands.jpg and cups.jpg")
    parser.add_argument("--runs", type=int, default=9, help="timed runs of each")
    args = parser.parse_args()

    build = args.build
    for program in ["korvelo_convert", "bench/window_convert"]:
        if not (build / program).exists():
            sys.exit(f"{build / program} not found: build it with ninja -C {build}")
    helpers = {"korvelo_convert": build / "korvelo_convert"}
    if args.before:
        helpers = {"korvelo_convert before": args.before / "korvelo_convert", **helpers}

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; "
          f"shared with other work, so every figure is the median of {args.runs} interleaved runs")
    print("\nshared libraries (ldd | wc -l):")
    for name, program in helpers.items():
        print(f"  {name:<24} {len(libraries(program)):>4}")
    for program in helpers.values():
        library_costs(program, args.runs)

    results = []
    with tempfile.TemporaryDirectory(prefix="helper_bench_") as temp:
        work = Path(temp)
        tiny = work / "klein.jpg"
        subprocess.run(["vips", "black", f"{tiny}[Q=90]", "16", "16", "--bands", "3"], check=True)
        starts = {name: [] for name in [*helpers, "vips thumbnail"]}
        for attempt in range(args.runs + 1):
            for name, program in helpers.items():
                target = work / "klein.webp"
                target.unlink(missing_ok=True)
                seconds, _ = run([str(program), str(tiny), str(target)])
                if attempt > 0:
                    starts[name].append(seconds)
            seconds, _ = run(vips_thumbnail(tiny, work / "klein_vips.webp"))
            if attempt > 0:
                starts["vips thumbnail"].append(seconds)
        print(f"\nstart: a 16 x 16 JPEG, whole processes, median of {args.runs}:")
        for name, values in starts.items():
            print(f"  {name:<24} {median(values) * 1000:7.1f} ms {spread(values)}")
        for name in helpers:
            ratio = median(starts[name]) / median(starts["vips thumbnail"])
            print(f"  {name} / vips thumbnail: {ratio:.2f}x")
            results.append((f"start {name}", ratio))

        window = WindowPath(build)
        try:
            for label, across, down in PHOTOS:
                source = work / f"foto_{across}x{down}.jpg"
                make_photo(args.images, across, down, source)
                rows = {name: [] for name in [*helpers, "window, helper waiting",
                                              "vips thumbnail"]}
                peaks = {name: [] for name in rows}
                for attempt in range(args.runs + 1):
                    for name, program in helpers.items():
                        target = work / "foto.webp"
                        target.unlink(missing_ok=True)
                        seconds, peak = run([str(program), str(source), str(target)])
                        if attempt > 0:
                            rows[name].append(seconds)
                            peaks[name].append(peak)
                    seconds, _ = window.convert(source)
                    if attempt > 0:
                        rows["window, helper waiting"].append(seconds)
                    seconds, peak = run(vips_thumbnail(source, work / "foto_vips.webp"))
                    if attempt > 0:
                        rows["vips thumbnail"].append(seconds)
                        peaks["vips thumbnail"].append(peak)
                peaks["window, helper waiting"].append(window.convert(source, watch=True)[1])
                print(f"\n{label} JPEG, median of {args.runs}:")
                reference = median(rows["vips thumbnail"])
                for name, values in rows.items():
                    ratio = median(values) / reference
                    print(f"  {name:<24} {median(values) * 1000:7.1f} ms {spread(values):<16}"
                          f" peak {max(peaks[name]) / 1024:6.1f} MiB   {ratio:.2f}x vips thumbnail")
                    if name != "vips thumbnail":
                        results.append((f"{label} {name}", ratio))
        finally:
            window.close()

        # A helper that waits, as the window keeps one: its memory and its processor time.
        window = WindowPath(build)
        try:
            window.process.stdin.write("\n")
            window.process.stdin.flush()
            pid = int(window.process.stdout.readline().split()[1])
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
            field = lambda key: int(re.search(rf"^{key}:\s+(\d+) kB", rollup, re.M).group(1))
            private = field("Private_Clean") + field("Private_Dirty")
            stat = lambda: Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            ticks = lambda: int(stat()[11]) + int(stat()[12])
            before = ticks()
            time.sleep(2)
            after = ticks()
            print(f"\na helper that waits: resident {field('Rss') / 1024:.1f} MiB, proportional"
                  f" {field('Pss') / 1024:.1f} MiB, private {private / 1024:.1f} MiB (written to"
                  f" by itself {field('Private_Dirty') / 1024:.1f} MiB, the rest library pages no"
                  f" other process maps now); processor time while it waited 2 s:"
                  f" {(after - before) * 10} ms")
        finally:
            window.process.kill()
            window.process.wait()

    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    print("ratios to vips thumbnail:")
    for text, ratio in results:
        print(f"  {text:<40} {ratio:.2f}x")


if __name__ == "__main__":
    main()
