#!/usr/bin/python3
"""Times `korvelo_gui --upload` of a 16-megapixel photo against `vips thumbnail` to an 800 px WebP
followed by a `curl` upload, side by side in one run, and records the peak memory of the
korvelo_gui process (its helper not counted).

Tiles the benchmark photos into one 5120x3200 JPEG (16.4 MP), copies korvelo_gui with its helper
into a folder of their own and starts the local Korvelo service configured there. Then,
interleaved so that load from other processes hits both alike, it runs:

  ours      korvelo_gui --upload PHOTO, from its start to its end: the process's own start-up,
            the configuration, a cold helper and the upload, the link on standard output;
  baseline  `vips thumbnail` makes the WebP, then `curl` uploads it to the same service.

The peak memory is the process's high-water mark of resident memory (VmHWM in /proc), read while
it runs; the helper is a process of its own and is not counted. It prints the medians, the ratio
and the targets: at most 0.9x the baseline, and a peak under 40 MiB. Run by hand, not by CTest:

    bench/upload_bench.py [--images DIR] [--build DIR] [--runs N] [--delay-ms MS]

Needs Debian's libvips-tools and curl, and a build of korvelo_gui, korvelo_convert and
korvelo_local_service (an optimised one: cmake --build build-release --target ...).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MAX_SIZE = 800
QUALITY = 82
TILES = ["path.jpg", "stands.jpg", "cups.jpg", "path.jpg"]
MEMORY_LIMIT_MIB = 40
TARGET_RATIO = 0.9


def make_photo(images, work):
    target = work / "foto.jpg"
    tiles = " ".join(str(images / tile) for tile in TILES)
    subprocess.run(["vips", "arrayjoin", tiles, f"{target}[Q=90]", "--across", "2"],
                   check=True, stderr=subprocess.DEVNULL)
    return target


def high_water_kib(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass
    return None


def run_ours(program, photo, env):
    """Seconds from start to end, and the peak resident memory in KiB."""
    start = time.perf_counter()
    process = subprocess.Popen([str(program), "--upload", str(photo)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    peak = 0
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            value = high_water_kib(process.pid)
            if value is not None:
                peak = max(peak, value)
            time.sleep(0.002)

    sampler = threading.Thread(target=sample)
    sampler.start()
    output, errors = process.communicate()
    seconds = time.perf_counter() - start
    done.set()
    sampler.join()
    if process.returncode != 0 or not output.decode().startswith("http"):
        sys.exit(f"korvelo_gui --upload failed ({process.returncode}): "
                 f"{errors.decode(errors='replace').strip()}")
    return seconds, peak


def timed(command):
    start = time.perf_counter()
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed ({process.returncode}): "
                 f"{process.stderr.decode(errors='replace').strip()}")
    return seconds


def baseline(photo, work, config):
    webp = work / "vips.webp"
    command = ["curl", "--silent", "--show-error", "--fail", "--output", os.devnull,
               "--header", f"Authorization: Bearer {config['api_key']}",
               "--form", f"image=@{webp};type=image/webp;filename={photo.name}"]
    if config.get("default_folder_id") is not None:
        command += ["--form", f"folder_id={config['default_folder_id']}"]
    command.append(config["api_base"] + "/upload.php")
    converted = timed(["vips", "thumbnail", str(photo), f"{webp}[Q={QUALITY},effort=6,strip]",
                       str(MAX_SIZE)])
    return converted + timed(command)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", type=Path, default=REPO.parent / "shared" / "bench-images",
                        help="folder with path.jpg, stands.jpg and cups.jpg")
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build tree that holds korvelo_gui, korvelo_convert and "
                             "korvelo_local_service")
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each")
    parser.add_argument("--delay-ms", type=int, default=0,
                        help="the service's delay before each upload reply")
    args = parser.parse_args()

    for program in ["korvelo_gui", "korvelo_convert", "korvelo_local_service"]:
        if not (args.build / program).exists():
            sys.exit(f"{args.build / program} not found: build it with ninja -C {args.build}")
    for tool in ["vips", "curl"]:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: apt-get install libvips-tools curl")

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; "
          f"shared with other work, so every figure is the median of {args.runs} interleaved runs")
    with tempfile.TemporaryDirectory(prefix="upload_bench_") as temp:
        work = Path(temp)
        photo = make_photo(args.images, work)
        app = work / "app"
        app.mkdir()
        for program in ["korvelo_gui", "korvelo_convert"]:
            shutil.copy2(args.build / program, app / program)
        service = subprocess.Popen(
            [str(args.build / "korvelo_local_service"), "--port", "0", "--data",
             str(work / "data"), "--write-config", str(app / "config.json"), "--upload-delay",
             str(args.delay_ms)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            service.stdout.readline()  # listening, config.json written
            config = json.loads((app / "config.json").read_text())
            # No display: the upload needs none.
            env = {name: value for name, value in os.environ.items()
                   if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            ours, peaks, theirs = [], [], []
            for run in range(args.runs + 1):  # the first run warms the page cache
                seconds, peak = run_ours(app / "korvelo_gui", photo, env)
                reference = baseline(photo, work, config)
                if run > 0:
                    ours.append(seconds)
                    peaks.append(peak)
                    theirs.append(reference)
        finally:
            service.terminate()
            service.wait()

    median = statistics.median
    ratio = median(ours) / median(theirs)
    peak_mib = max(peaks) / 1024
    print(f"\none photo of 16.4 MP, service delay {args.delay_ms} ms per upload")
    print(f"  korvelo_gui --upload            {median(ours):7.3f} s  "
          f"({min(ours):.3f}-{max(ours):.3f})")
    print(f"  vips thumbnail + curl           {median(theirs):7.3f} s  "
          f"({min(theirs):.3f}-{max(theirs):.3f})")
    print(f"  ratio                           {ratio:7.2f}x")
    print(f"  peak memory of korvelo_gui      {median(peaks) / 1024:7.1f} MiB median, "
          f"{peak_mib:.1f} MiB at most (helper not counted)")
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    print("targets:")
    for text, ok in [
            (f"at most {TARGET_RATIO}x vips thumbnail plus curl ({ratio:.2f}x)",
             ratio <= TARGET_RATIO),
            (f"peak memory under {MEMORY_LIMIT_MIB} MiB ({peak_mib:.1f} MiB)",
             peak_mib < MEMORY_LIMIT_MIB)]:
        print(f"  {'met' if ok else 'NOT met':<8} {text}")


if __name__ == "__main__":
    main()
