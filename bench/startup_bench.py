#!/usr/bin/python3
"""Compares the start-up of korvelo_gui as installed with the build folder's, side by side.

Starts, in turn on one virtual X server and one session bus of its own:
- korvelo_gui copied with its helper into a folder (the build folder's layout: configuration
  beside the executable),
- korvelo_gui installed by `cmake --install --strip` under /usr in a temporary folder (helper in
  libexec, configuration per user in $XDG_CONFIG_HOME/korvelo_gui),
- bench/still_window, a still picture of the window (the same widgets and style sheet, with no
  service, thread, bus or configuration behind them): the yardstick, which korvelo_gui is to
  reach within 1.15 times,
- bench/bare_window, a bare Qt window, which shows what fonts and style cost on their own,
and measures the time from start until the window is mapped, and the processor time its main thread
had used by then. Both korvelo_gui talk to the local
Korvelo service. With --before DIR, DIR's korvelo_gui and korvelo_convert (an earlier build) start
beside them in the same folder layout. Then, with the installed window open, it times a second
start, which hands over to that window and ends. Prints medians, ranges and the ratios. Run by hand,
not by CTest:

    bench/startup_bench.py [--build DIR] [--before DIR] [--runs N] [--service-delay MS]

With --service-delay the local service answers every call after MS milliseconds, as a slow
service would: the window is to appear as soon as without it.

Needs Xvfb, xdotool and dbus-daemon, and a build of korvelo_gui, korvelo_convert,
korvelo_local_service, still_window and bare_window (ninja -C build); an optimised build tells most.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from convert_bench import REPO, timed_start, wait_for_window

TITLE = "Korvelo Linux Client"


def start_line(command, **kwargs):
    """Starts command and returns it with the first line it prints."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, **kwargs)
    return process, process.stdout.readline().strip()


def timed_hand_over(command, env):
    """Seconds until a second start has handed over to the open window and ended."""
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=30)
    return time.perf_counter() - start


def report(name, values):
    print(f"  {name:<28} {statistics.median(values) * 1000:7.1f} ms  "
          f"({min(values) * 1000:.1f}-{max(values) * 1000:.1f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build tree that holds korvelo_gui")
    parser.add_argument("--before", type=Path,
                        help="folder with an earlier korvelo_gui and korvelo_convert")
    parser.add_argument("--runs", type=int, default=9, help="timed starts per program")
    parser.add_argument("--service-delay", type=int, default=0,
                        help="milliseconds after which the local service answers each call")
    args = parser.parse_args()
    build = args.build.resolve()
    for program in ["korvelo_gui", "korvelo_convert", "korvelo_local_service",
                    "bench/still_window", "bench/bare_window"]:
        if not (build / program).exists():
            sys.exit(f"{build / program} not found: build it with ninja -C {build}")
    for tool in ["Xvfb", "xdotool", "dbus-daemon"]:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: bash scripts/setup-deps")

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start; "
          f"medians of {args.runs} interleaved starts; the service answers after "
          f"{args.service_delay} ms")
    with tempfile.TemporaryDirectory(prefix="startup_bench_") as temp:
        work = Path(temp)
        beside = work / "beside"
        beside.mkdir()
        before = work / "before"
        for program in ["korvelo_gui", "korvelo_convert"]:
            shutil.copy2(build / program, beside / program)
            if args.before:
                before.mkdir(exist_ok=True)
                shutil.copy2(args.before / program, before / program)
        subprocess.run(["cmake", "--install", str(build), "--prefix", "/usr", "--strip"],
                       env=dict(os.environ, DESTDIR=str(work / "root")), check=True,
                       stdout=subprocess.DEVNULL)
        installed = work / "root" / "usr" / "bin" / "korvelo_gui"
        config_home = work / "config"

        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as display_pipe:
            display = ":" + display_pipe.readline().strip()
        bus, bus_address = start_line(["dbus-daemon", "--session", "--nofork",
                                       "--print-address"])
        service, _ = start_line([str(build / "korvelo_local_service"), "--port", "0",
                                 "--data", str(work / "data"), "--write-config",
                                 str(beside / "config.json"), "--reply-delay",
                                 str(args.service_delay)])
        window = None
        try:
            (config_home / "korvelo_gui").mkdir(parents=True)
            shutil.copy2(beside / "config.json", config_home / "korvelo_gui" / "config.json")
            if args.before:
                shutil.copy2(beside / "config.json", before / "config.json")
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                       DBUS_SESSION_BUS_ADDRESS=bus_address, XDG_CONFIG_HOME=str(config_home))
            env.pop("WAYLAND_DISPLAY", None)
            programs = [("korvelo_gui, build folder", [str(beside / "korvelo_gui")], TITLE),
                        ("korvelo_gui, installed", [str(installed)], TITLE),
                        ("still picture", [str(build / "bench" / "still_window")],
                         "Korvelo Still Picture"),
                        ("bare window", [str(build / "bench" / "bare_window")],
                         "Bare Qt Window")]
            if args.before:
                programs.insert(0, ("korvelo_gui before, build folder",
                                    [str(before / "korvelo_gui")], TITLE))
            times = {name: [] for name, _, _ in programs}
            processor = {name: [] for name, _, _ in programs}
            for run_index in range(args.runs + 1):  # the first round warms the page cache
                for name, command, title in programs:
                    used = []
                    seconds = timed_start(command, title, env, used)
                    if run_index > 0:
                        times[name].append(seconds)
                        processor[name].extend(used)

            window = subprocess.Popen([str(installed)], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            if wait_for_window(TITLE, window, env) is None:
                sys.exit("the installed korvelo_gui ended before its window appeared")
            hand_over = [timed_hand_over([str(installed)], env) for _ in range(args.runs + 1)][1:]
            if window.poll() is not None:
                sys.exit("the window ended while later starts handed over to it")
        finally:
            for process in [window, service, bus, xvfb]:
                if process is not None:
                    process.terminate()
                    process.wait()

    print("\nstart-up to mapped window:")
    for name, values in times.items():
        report(name, values)
    report("second start, handed over", hand_over)
    print("\nprocessor time of the main thread until the window was mapped:")
    for name, values in processor.items():
        report(name, values)
    median = {name: statistics.median(values) for name, values in times.items()}
    print("\nratios of the medians:")
    print(f"  installed / build folder: "
          f"{median['korvelo_gui, installed'] / median['korvelo_gui, build folder']:.2f}x")
    # The still picture is the yardstick (at most 1.15x); the bare window shows what the widgets,
    # fonts and style sheet cost by themselves.
    for yardstick, others in [("still picture", ["bare window", "still picture"]),
                              ("bare window", ["bare window"])]:
        for name in median:
            if name not in others:
                print(f"  {name} / {yardstick}: {median[name] / median[yardstick]:.2f}x")
    used = {name: statistics.median(values) for name, values in processor.items()}
    for name in used:
        if name not in ["still picture", "bare window"]:
            print(f"  {name} / still picture, processor time: "
                  f"{used[name] / used['still picture']:.2f}x")
    print(f"  hand-over / installed start: "
          f"{statistics.median(hand_over) / median['korvelo_gui, installed']:.2f}x")
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
