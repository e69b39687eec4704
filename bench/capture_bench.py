#!/usr/bin/python3
"""Times `korvelo_gui --clipboard` and the screenshot chooser from the user's action until the direct
link is on the clipboard, against the shell pipeline users write for the same, side by side in one
run, on a virtual X server with a session bus of its own (no screenshot portal there).

The window of the program runs (started once, a few seconds before the first run) against the
local Korvelo service. Interleaved, so that load from other processes hits all alike:

  clipboard  a 2560 x 1600 PNG is on the clipboard (xclip owns it), put there a second before,
             as a user copies a picture and then presses the key; timed from the start of
             `korvelo_gui --clipboard` until `xclip -o` reads the service's link;
  at once    the same, with the command started the moment the clipboard offers the PNG, and
             timed from the start of `xclip -i`, which copies it;
  pipeline   the same PNG on the clipboard, put there a second before; timed from `xclip -o -t image/png` through `vips
             thumbnail` to an 800 px WebP and the `curl` upload to `xclip -i` of the link, until
             `xclip -o` reads it;
  chooser    `korvelo_gui --screenshot` opens the chooser, a 1600 x 1000 region is dragged
             (xdotool); timed from the release until `xclip -o` reads the link;
  crop       the pipeline's part for a picture of the same size: `vips thumbnail` of a 1600 x 1000
             PNG of the screen, `curl`, `xclip -i`, until `xclip -o` reads the link.

It prints the medians and the ratios against the targets (at most 0.6x the pipeline for the
clipboard). The clipboard is read through the X server by xclip, each read given a tenth of a
second: an owner that loses the clipboard while a read waits never answers it. Run by hand, not by CTest:

    bench/capture_bench.py [--build DIR] [--runs N]

Needs Debian's xvfb, dbus-daemon, xclip, xdotool, libvips-tools and curl, and a build of
korvelo_gui, korvelo_convert and korvelo_local_service (ninja -C build).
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
IMAGES = REPO.parent / "shared" / "bench-images"
POLL = 0.005


def read_clipboard(target, timeout=0.1):
    """What the clipboard holds as target; xclip waits for ever for an owner that has gone
    meanwhile, so it is given a moment."""
    try:
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                                capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return b""
    return result.stdout if result.returncode == 0 else b""


def clipboard_text():
    """The clipboard's text, or "" while it offers the picture: xclip would hand over the whole
    PNG for any type asked for, so the types are asked first."""
    targets = read_clipboard("TARGETS")
    if b"image/png" in targets or b"UTF8_STRING" not in targets:
        return ""
    return read_clipboard("UTF8_STRING").decode("utf-8", "replace")


def wait_for_link(prefix, before, timeout=60):
    """Polls the clipboard through the X server until it holds a new link of the service."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        text = clipboard_text()
        if text.startswith(prefix) and text != before:
            return time.monotonic(), text
        time.sleep(POLL)
    sys.exit("no link came onto the clipboard")


def offer_png(png):
    """Puts png on the clipboard, owned by xclip, and waits until the X server offers it."""
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", str(png)],
                   check=True)
    for _ in range(400):
        if b"image/png" in read_clipboard("TARGETS"):
            return
        time.sleep(0.01)
    sys.exit("xclip did not take the clipboard")


def upload_and_copy(config, picture, work, prefix, before):
    """vips thumbnail, curl, xclip -i: the pipeline from a PNG to the link on the clipboard."""
    webp = work / "pipeline.webp"
    subprocess.run(["vips", "thumbnail", str(picture), f"{webp}[Q=82]", "800"], check=True)
    reply = subprocess.run(
        ["curl", "--silent", "--show-error", "--fail",
         "--header", f"Authorization: Bearer {config['api_key']}",
         "--form", f"image=@{webp};type=image/webp;filename=bild.webp",
         config["api_base"] + "/upload.php"], check=True, capture_output=True).stdout
    link = json.loads(reply)["image"]["full_url"]
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=link.encode(), check=True)
    return wait_for_link(prefix, before)


def inner(args):
    work = Path(args.work)
    app = work / "app"
    config = json.loads((app / "config.json").read_text())
    prefix = config["api_base"][: -len("/api")] + "/i/"
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    window = subprocess.Popen([str(app / "korvelo_gui")], env=env, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                        "^Korvelo Linux Client$"], check=True, capture_output=True)
        # The helper that waits for a job starts once the window is idle.
        time.sleep(3)
        png = work / "bild.png"
        crop = work / "ausschnitt.png"
        times = {"clipboard": [], "at once": [], "pipeline": [], "chooser": [], "crop": []}
        last = ""
        for _ in range(args.runs):
            for name, copied_before in (("clipboard", 1.0), ("at once", 0)):
                copied = time.monotonic()
                offer_png(png)
                time.sleep(copied_before)
                start = time.monotonic() if copied_before else copied
                subprocess.run([str(app / "korvelo_gui"), "--clipboard"], env=env, check=True)
                end, last = wait_for_link(prefix, last)
                times[name].append(end - start)
                time.sleep(1.5)

            # The window reads a new picture of the clipboard at once; xclip, which owns it, loses
            # one of two reads at the same time.
            offer_png(png)
            time.sleep(1.0)
            start = time.monotonic()
            with open(work / "eingefuegt.png", "wb") as pasted:
                subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"],
                               stdout=pasted, check=True)
            end, last = upload_and_copy(config, work / "eingefuegt.png", work, prefix, last)
            times["pipeline"].append(end - start)
            time.sleep(1.5)

            subprocess.run([str(app / "korvelo_gui"), "--screenshot"], env=env, check=True)
            subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible",
                            "--name", "^Bildschirmfoto: Bereich"], check=True, capture_output=True)
            subprocess.run(["xdotool", "mousemove", "--sync", "100", "50", "mousedown", "1",
                            "mousemove", "--sync", "1700", "1050"], check=True)
            start = time.monotonic()
            subprocess.run(["xdotool", "mouseup", "1"], check=True)
            end, last = wait_for_link(prefix, last)
            times["chooser"].append(end - start)
            time.sleep(1.5)

            start = time.monotonic()
            end, last = upload_and_copy(config, crop, work, prefix, last)
            times["crop"].append(end - start)
            time.sleep(1.5)
    finally:
        window.terminate()
        window.wait(20)
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, value in medians.items():
        print(f"{name:10s} median {value * 1000:7.0f} ms   runs: "
              + " ".join(f"{v * 1000:.0f}" for v in times[name]))
    print(f"--clipboard / pipeline: {medians['clipboard'] / medians['pipeline']:.2f}x "
          "(target at most 0.6x)")
    print(f"--clipboard at once / pipeline: {medians['at once'] / medians['pipeline']:.2f}x")
    print(f"chooser (release to link) / crop pipeline: {medians['chooser'] / medians['crop']:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inner:
        inner(args)
        return
    build = Path(args.build)
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        app = work / "app"
        app.mkdir()
        for program in ("korvelo_gui", "korvelo_convert"):
            shutil.copy2(build / program, app / program)
        service = subprocess.Popen(
            [str(build / "korvelo_local_service"), "--port", "0", "--data", str(work / "data"),
             "--write-config", str(app / "config.json")], stdout=subprocess.DEVNULL)
        try:
            for _ in range(200):
                if (app / "config.json").exists() and (app / "config.json").stat().st_size > 0:
                    break
                time.sleep(0.05)
            # A screenshot-like picture: the benchmark photos tiled, else a generated one.
            from PIL import Image, ImageDraw
            tiles = [IMAGES / name for name in ("path.jpg", "cups.jpg", "stands.jpg")]
            picture = Image.new("RGB", (2560, 1600), (24, 32, 48))
            if all(tile.exists() for tile in tiles):
                for i, tile in enumerate(tiles):
                    picture.paste(Image.open(tile).convert("RGB").resize((1280, 800)),
                                  ((i % 2) * 1280, (i // 2) * 800))
            draw = ImageDraw.Draw(picture)
            for y in range(0, 1600, 24):
                draw.text((1300, 820 + y % 760), "Korvelo " * 12, fill=(230, 230, 230))
            picture.save(work / "bild.png")
            picture.crop((100, 50, 1700, 1050)).save(work / "ausschnitt.png")
            subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session",
                            "--", sys.executable, __file__, "--inner", "--work", str(work),
                            "--runs", str(args.runs)], check=True)
        finally:
            service.terminate()
            service.wait()


if __name__ == "__main__":
    main()
