#!/usr/bin/python3
"""Times a round of uploads in korvelo_gui against `vips thumbnail` conversions plus `curl` uploads
one after the other, side by side in one run.

Tiles the benchmark photos into six 16-megapixel JPEGs and starts the local Korvelo service with
a delay before every upload reply, as a remote service has (0.6 s unless --delay-ms says
otherwise). Then, interleaved so that load from other processes hits all alike, it runs:

  round     drop_round drops the six photos on korvelo_gui's window and reports the time
            from the drop until the round is over (the refresh after the last upload included);
  baseline  `vips thumbnail` makes the six WebPs one after the other, then `curl` uploads them
            one after the other to the same service (the conversions and the uploads are timed
            apart, too);
  single    drop_round drops one photo and reports the time from the drop until its upload
            request goes out, against one `vips thumbnail` of the same photo; three such pairs
            per run, since a quarter of a second is easily shifted by other work.

drop_round drops a second after the window is up, when the helper that waits for the drop is
ready. With --before DIR, DIR/drop_round (an earlier build, beside its korvelo_convert) runs the
same round and single drops beside this build's. It prints the medians, the ratios and the targets:
a round <= 0.6x the baseline (two uploads side by side, while the next photo converts), and a
single file's drop-to-request <= 0.7x one `vips thumbnail`.
Run by hand, not by CTest:

    bench/round_bench.py [--images DIR] [--build DIR] [--before DIR] [--runs N] [--delay-ms MS]

Needs Debian's libvips-tools and curl, and a build of korvelo_convert, korvelo_local_service and
drop_round (ninja -C build).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MAX_SIZE = 800
QUALITY = 82
PHOTOS = 6
SINGLE_PAIRS = 3
TILES = ["path.jpg", "stands.jpg", "cups.jpg"]


def make_photos(images, work):
    """Six different 5120x3200 JPEGs (16.4 MP), each of four photos in another order."""
    photos = []
    for k in range(PHOTOS):
        tiles = " ".join(str(images / TILES[(k + i) % len(TILES)]) for i in range(4))
        target = work / f"foto_{k + 1}.jpg"
        subprocess.run(["vips", "arrayjoin", tiles, f"{target}[Q={88 + k}]", "--across", "2"],
                       check=True, stderr=subprocess.DEVNULL)
        photos.append(target)
    return photos


def timed(command, **kwargs):
    start = time.perf_counter()
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             check=False, **kwargs)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed ({process.returncode}): "
                 f"{process.stderr.decode(errors='replace').strip()}")
    return seconds, process.stdout


def vips_thumbnail(source, target):
    return ["vips", "thumbnail", str(source), f"{target}[Q={QUALITY},effort=6,strip]",
            str(MAX_SIZE)]


def curl_upload(config, webp, name):
    command = ["curl", "--silent", "--show-error", "--fail", "--output", os.devnull,
               "--header", f"Authorization: Bearer {config['api_key']}",
               "--form", f"image=@{webp};type=image/webp;filename={name}"]
    if config.get("default_folder_id") is not None:
        command += ["--form", f"folder_id={config['default_folder_id']}"]
    return command + [config["api_base"] + "/upload.php"]


def baseline(photos, work, config):
    """Seconds for the conversions and for the uploads, one after the other."""
    webps = [work / f"vips_{photo.stem}.webp" for photo in photos]
    conversions = sum(timed(vips_thumbnail(photo, webp))[0] for photo, webp in zip(photos, webps))
    uploads = sum(timed(curl_upload(config, webp, photo.name))[0]
                  for photo, webp in zip(photos, webps))
    return conversions, uploads


def drop(program_dir, config_dir, photos, env):
    _, output = timed([str(program_dir / "drop_round"), str(config_dir),
                       *map(str, photos)], env=env)
    return json.loads(output.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", type=Path, default=REPO.parent / "shared" / "bench-images",
                        help="folder with path.jpg, stands.jpg and cups.jpg")
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build tree that holds korvelo_convert and drop_round")
    parser.add_argument("--before", type=Path,
                        help="folder with an earlier drop_round and korvelo_convert")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each")
    parser.add_argument("--delay-ms", type=int, default=600,
                        help="the service's delay before each upload reply")
    args = parser.parse_args()

    build = args.build
    for program in ["korvelo_convert", "korvelo_local_service", "drop_round"]:
        if not (build / program).exists():
            sys.exit(f"{build / program} not found: build it with ninja -C {build}")
    for tool in ["vips", "curl"]:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: apt-get install libvips-tools curl")

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; "
          f"shared with other work, so every figure is the median of {args.runs} interleaved runs")
    with tempfile.TemporaryDirectory(prefix="round_bench_") as temp:
        work = Path(temp)
        photos = make_photos(args.images, work)
        config_dir = work / "app"
        config_dir.mkdir()
        service = subprocess.Popen(
            [str(build / "korvelo_local_service"), "--port", "0", "--data", str(work / "data"),
             "--write-config", str(config_dir / "config.json"), "--upload-delay",
             str(args.delay_ms)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            service.stdout.readline()  # listening, config.json written
            config = json.loads((config_dir / "config.json").read_text())
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            builds = {"korvelo_gui": build}
            if args.before:
                builds = {"korvelo_gui before": args.before, **builds}
            rounds = {name: [] for name in builds}
            requests = {name: [] for name in builds}
            conversions, uploads, singles = [], [], []
            for run in range(args.runs + 1):  # the first run warms the page cache
                ours = {name: drop(folder, config_dir, photos, env)["round"]
                        for name, folder in builds.items()}
                converted, uploaded = baseline(photos, work, config)
                pairs = []
                for _ in range(SINGLE_PAIRS):
                    for name, folder in builds.items():
                        pairs.append((name, drop(folder, config_dir, photos[:1],
                                                 env)["requests"][0]))
                    pairs.append((None, timed(vips_thumbnail(photos[0],
                                                             work / "single.webp"))[0]))
                if run > 0:
                    for name in builds:
                        rounds[name].append(ours[name])
                    conversions.append(converted)
                    uploads.append(uploaded)
                    for name, seconds in pairs:
                        (requests[name] if name else singles).append(seconds)
        finally:
            service.terminate()
            service.wait()

    median = statistics.median
    base = [c + u for c, u in zip(conversions, uploads)]
    print(f"\n{PHOTOS} photos of 16.4 MP, service delay {args.delay_ms} ms per upload")
    for name, values in rounds.items():
        print(f"  {name + ' round':<32}{median(values):7.3f} s  "
              f"({min(values):.3f}-{max(values):.3f})")
    print(f"  vips thumbnail + curl, in turn  {median(base):7.3f} s  "
          f"({min(base):.3f}-{max(base):.3f})")
    print(f"    of which {PHOTOS} vips thumbnail     {median(conversions):7.3f} s")
    print(f"    of which {PHOTOS} curl uploads       {median(uploads):7.3f} s")
    for name, values in rounds.items():
        print(f"  {name} round / baseline: {median(values) / median(base):.2f}x; "
              f"round / {PHOTOS} vips thumbnail: {median(values) / median(conversions):.2f}x")
    print(f"\nsingle photo, {SINGLE_PAIRS} pairs per run")
    for name, values in requests.items():
        print(f"  {name + ' drop to request':<32}{median(values):7.3f} s  "
              f"({min(values):.3f}-{max(values):.3f})")
    print(f"  one vips thumbnail              {median(singles):7.3f} s  "
          f"({min(singles):.3f}-{max(singles):.3f})")
    for name, values in requests.items():
        print(f"  {name} drop to request / vips thumbnail: "
              f"{median(values) / median(singles):.2f}x")

    round_ratio = median(rounds["korvelo_gui"]) / median(base)
    single_ratio = median(requests["korvelo_gui"]) / median(singles)
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    print("targets:")
    for text, ok in [
            (f"round <= 0.6x conversions plus uploads one after the other ({round_ratio:.2f}x)",
             round_ratio <= 0.6),
            (f"single file: drop to request <= 0.7x vips thumbnail ({single_ratio:.2f}x)",
             single_ratio <= 0.7)]:
        print(f"  {'met' if ok else 'NOT met':<8} {text}")


if __name__ == "__main__":
    main()
