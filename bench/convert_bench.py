#!/usr/bin/python3
"""Compares korvelo_convert with Pillow's pipeline and `vips thumbnail` on large photos, and
korvelo_gui's start-up with a bare Qt window's.

Tiles the benchmark photos into JPEGs of 16 and 65 megapixels, runs the three tools on each in
turn (interleaved, so that load from other processes hits all of them alike) and prints per image
and tool the median wall time, the peak resident memory, the WebP's size, the ratios to each peer,
and the PSNR of the pixels each tool hands to its WebP encoder against a pure Lanczos-3 resize of
the full-resolution photo (Pillow's pipeline is that resize itself: its PSNR is inf). For
korvelo_convert those pixels come from bench/scaled_png, which runs the same decoder in-process.

Then it starts korvelo_gui (a copy beside its helper, against the local Korvelo service) and
bench/bare_window in turn on a virtual X server and measures the time from start until the window
is mapped. Run by hand, not by CTest:

    bench/convert_bench.py [--images DIR] [--build DIR] [--runs N] [--startup-runs N]

Needs Debian's python3-pil, libvips-tools, time, xvfb and xdotool, and a build of korvelo_convert,
korvelo_gui, korvelo_local_service, scaled_png and bare_window (ninja -C build).
"""

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageChops, ImageStat

Image.MAX_IMAGE_PIXELS = None

REPO = Path(__file__).resolve().parent.parent
MAX_SIZE = 800
QUALITY = 82

PILLOW_PIPELINE = """
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
image = Image.open(sys.argv[1]).convert("RGBA")
image.thumbnail((800, 800), Image.LANCZOS)
if len(sys.argv) > 3:
    image.save(sys.argv[3])
image.save(sys.argv[2], "WEBP", quality=82, method=6)
"""

# (name, tiles across, tiles down); each tile is one 2560x1600 photo.
PHOTOS = [("16 MP", 2, 2), ("65 MP", 4, 4)]
TILE_ORDER = ["path.jpg", "stands.jpg", "cups.jpg"]

TOOLS = ["korvelo_convert", "Pillow", "vips thumbnail"]
TIME = "/usr/bin/time"


def tool_command(tool, build, source, target, pre_encode=None):
    if tool == "korvelo_convert":
        if pre_encode:
            return [str(build / "bench" / "scaled_png"), str(source), str(pre_encode)]
        return [str(build / "korvelo_convert"), str(source), str(target)]
    if tool == "Pillow":
        extra = [str(pre_encode)] if pre_encode else []
        return [sys.executable, "-c", PILLOW_PIPELINE, str(source), str(target), *extra]
    if pre_encode:
        return ["vips", "thumbnail", str(source), str(pre_encode), str(MAX_SIZE)]
    return ["vips", "thumbnail", str(source), f"{target}[Q={QUALITY},effort=6,strip]",
            str(MAX_SIZE)]


def run(command):
    """Wall seconds and peak RSS in KiB of one run of command.

    The peak comes from GNU time, whose child is forked from a small process: a child spawned
    by this script directly would inherit the script's own peak (Linux keeps the high-water mark
    across exec), which grows with every photo it decodes for the PSNR.
    """
    with tempfile.NamedTemporaryFile(mode="r", suffix=".time") as report:
        start = time.perf_counter()
        process = subprocess.run([TIME, "-f", "%M", "-o", report.name, *command],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        wall = time.perf_counter() - start
        if process.returncode != 0:
            sys.exit(f"{command[0]} failed ({process.returncode}): "
                     f"{process.stderr.decode(errors='replace').strip()}")
        return wall, int(report.read().split()[-1])


def make_photo(images, across, down, target):
    tiles = [str(images / TILE_ORDER[i % len(TILE_ORDER)]) for i in range(across * down)]
    subprocess.run(["vips", "arrayjoin", " ".join(tiles), f"{target}[Q=90]", "--across",
                    str(across)], check=True, stderr=subprocess.DEVNULL)


def psnr(reference, image):
    difference = ImageChops.difference(reference.convert("RGB"), image.convert("RGB"))
    squares = sum(ImageStat.Stat(difference).sum2)
    mse = squares / (3 * image.width * image.height)
    return math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def pre_encode_psnr(tool, build, source, work):
    pre = work / f"pre-{tool.replace(' ', '_')}.png"
    (work / "pre.webp").unlink(missing_ok=True)
    run(tool_command(tool, build, source, work / "pre.webp", pre))
    result = Image.open(pre)
    result.load()
    reference = Image.open(source).convert("RGBA").resize(result.size, Image.LANCZOS,
                                                          reducing_gap=None)
    return psnr(reference, result), result.size


def wait_for_window(title, process, env, timeout=20.0):
    """Polls until a visible window of that title is mapped and returns the time, or None when
    the program ended first. xdotool's own --sync waits half a second between its looks, too
    coarse for a start-up of about 100 ms."""
    deadline = time.perf_counter() + timeout
    while time.perf_counter() < deadline:
        if process.poll() is not None:
            return None
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               check=False)
        if found.stdout.strip():
            return time.perf_counter()
        time.sleep(0.01)
    sys.exit(f"no window {title!r} within {timeout} s")


def main_thread_seconds(pid):
    """Processor time the main thread of process pid has had so far, from the scheduler's own
    accounting (nanoseconds, unlike the clock ticks of /proc/PID/stat)."""
    with open(f"/proc/{pid}/task/{pid}/schedstat", encoding="ascii") as stats:
        return int(stats.read().split()[0]) / 1e9


def timed_start(command, title, env, processor=None):
    """Seconds from start to mapped window. Xvfb now and then refuses a connection while it is
    polled this often (Qt's "could not connect to display", korvelo_gui's own "antwortet nicht");
    such a start is repeated. With a list as processor, the processor time of the program's main
    thread until then is appended to it: on a machine that others share it varies far less than
    the wall time."""
    for _ in range(5):
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        shown = wait_for_window(title, process, env)
        if shown is not None and processor is not None:
            processor.append(main_thread_seconds(process.pid))
        process.terminate()
        _, errors = process.communicate()
        if shown is not None:
            return shown - start
        refused = [b"could not connect to display", "antwortet nicht".encode()]
        if not any(text in errors for text in refused):
            sys.exit(f"{command[0]} ended before its window appeared: "
                     f"{errors.decode(errors='replace').strip()}")
    sys.exit(f"{command[0]} could not connect to the X server five times in a row")


def startup(build, runs):
    """Median time from start to mapped window: korvelo_gui against the local service, and a bare
    Qt 6 QMainWindow, interleaved on one virtual X server."""
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        sys.exit("Xvfb or xdotool not found: apt-get install xvfb xdotool")
    with tempfile.TemporaryDirectory(prefix="startup_bench_") as temp:
        work = Path(temp)
        app = work / "app"
        app.mkdir()
        # A folder holding both executables, as installed; the configuration lives beside them.
        for program in ["korvelo_gui", "korvelo_convert"]:
            shutil.copy2(build / program, app / program)
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as display_pipe:
            display = ":" + display_pipe.readline().strip()
        service = subprocess.Popen([str(build / "korvelo_local_service"), "--port", "0",
                                    "--data", str(work / "data"), "--write-config",
                                    str(app / "config.json")],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            service.stdout.readline()  # listening, config.json written
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
            env.pop("WAYLAND_DISPLAY", None)
            programs = [("korvelo_gui", [str(app / "korvelo_gui")], "Korvelo Linux Client"),
                        ("bare window", [str(build / "bench" / "bare_window")],
                         "Bare Qt Window")]
            times = {name: [] for name, _, _ in programs}
            for run_index in range(runs + 1):  # the first round warms the page cache
                for name, command, title in programs:
                    seconds = timed_start(command, title, env)
                    if run_index > 0:
                        times[name].append(seconds)
        finally:
            service.terminate()
            service.wait()
            xvfb.terminate()
            xvfb.wait()
    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"\nstart-up to mapped window, median of {runs}:")
    for name, values in times.items():
        print(f"  {name:<12} {median[name] * 1000:7.1f} ms  "
              f"({min(values) * 1000:.1f}-{max(values) * 1000:.1f})")
    ratio = median["korvelo_gui"] / median["bare window"]
    return (f"start-up: korvelo_gui <= 2.0x a bare QMainWindow ({ratio:.2f}x)", ratio <= 2.0)


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", type=Path, default=REPO.parent / "shared" / "bench-images",
                        help="folder with path.jpg, stands.jpg and cups.jpg")
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build tree that holds korvelo_convert")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per tool and photo")
    parser.add_argument("--startup-runs", type=int, default=7,
                        help="timed starts per program (0: skip the start-up)")
    args = parser.parse_args()

    build = args.build
    for program in ["korvelo_convert", "korvelo_gui", "korvelo_local_service",
                    "bench/scaled_png", "bench/bare_window"]:
        if not (build / program).exists():
            sys.exit(f"{build / program} not found: build it with ninja -C {build}")
    for tile in TILE_ORDER:
        if not (args.images / tile).exists():
            sys.exit(f"{args.images / tile} not found (--images DIR)")
    if shutil.which("vips") is None:
        sys.exit("vips not found: apt-get install libvips-tools")
    if not Path(TIME).exists():
        sys.exit(f"{TIME} not found: apt-get install time")

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; "
          f"shared with other work, so every time is the median of {args.runs} interleaved runs")
    targets = []
    with tempfile.TemporaryDirectory(prefix="convert_bench_") as temp:
        work = Path(temp)
        for name, across, down in PHOTOS:
            source = work / f"photo_{across}x{down}.jpg"
            make_photo(args.images, across, down, source)
            with Image.open(source) as photo:
                width, height = photo.size
            print(f"\n{name} JPEG, {width}x{height} ({width * height / 1e6:.1f} MP), "
                  f"{source.stat().st_size / 1e6:.1f} MB")

            walls = {tool: [] for tool in TOOLS}
            peaks = {tool: [] for tool in TOOLS}
            outputs = {tool: work / f"out-{i}.webp" for i, tool in enumerate(TOOLS)}
            def convert(tool):
                # korvelo_convert writes only new files.
                outputs[tool].unlink(missing_ok=True)
                return run(tool_command(tool, build, source, outputs[tool]))

            for tool in TOOLS:  # warm the page cache and the libraries once
                convert(tool)
            for _ in range(args.runs):
                for tool in TOOLS:
                    wall, peak = convert(tool)
                    walls[tool].append(wall)
                    peaks[tool].append(peak)

            wall = {tool: statistics.median(walls[tool]) for tool in TOOLS}
            peak = {tool: max(peaks[tool]) / 1024 for tool in TOOLS}
            size = {tool: outputs[tool].stat().st_size for tool in TOOLS}
            quality = {tool: pre_encode_psnr(tool, build, source, work) for tool in TOOLS}

            print(f"{'tool':<15} {'wall s':>7} {'(min-max)':>13} {'peak MiB':>9} {'bytes':>8}"
                  f" {'size':>9} {'PSNR dB':>8}")
            for tool in TOOLS:
                spread = f"({min(walls[tool]):.2f}-{max(walls[tool]):.2f})"
                print(f"{tool:<15} {wall[tool]:>7.3f} {spread:>13} {peak[tool]:>9.1f}"
                      f" {size[tool]:>8} {quality[tool][1][0]:>4}x{quality[tool][1][1]:<4}"
                      f" {quality[tool][0]:>8.2f}")
            for tool in TOOLS:
                for peer in TOOLS:
                    if peer == tool:
                        continue
                    print(f"  {tool} / {peer}: time {wall[tool] / wall[peer]:.2f}x, "
                          f"memory {peak[tool] / peak[peer]:.2f}x, "
                          f"size {size[tool] / size[peer]:.3f}x")

            ours = "korvelo_convert"
            to_pillow = wall[ours] / wall["Pillow"]
            size_change = size[ours] / size["Pillow"] - 1
            if name == "16 MP":
                to_vips = wall[ours] / wall["vips thumbnail"]
                targets.append((f"{name}: time <= 0.45x Pillow ({to_pillow:.2f}x)",
                                to_pillow <= 0.45))
                targets.append((f"{name}: time <= 1.1x vips thumbnail ({to_vips:.2f}x)",
                                to_vips <= 1.1))
            else:
                targets.append((f"{name}: time <= 0.25x Pillow ({to_pillow:.2f}x)",
                                to_pillow <= 0.25))
                targets.append((f"{name}: peak memory <= 80 MiB ({peak[ours]:.1f} MiB)",
                                peak[ours] <= 80))
            targets.append((f"{name}: PSNR >= 45 dB ({quality[ours][0]:.2f} dB)",
                            quality[ours][0] >= 45))
            targets.append((f"{name}: size within 5 % of Pillow's ({size_change:+.1%})",
                            abs(size_change) <= 0.05))

    if args.startup_runs > 0:
        targets.append(startup(build, args.startup_runs))

    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    print("targets:")
    for text, ok in targets:
        print(f"  {verdict(ok):<8} {text}")


if __name__ == "__main__":
    main()
