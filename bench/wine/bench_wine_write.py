#!/usr/bin/env python3
"""The paced write's cost per packet of bootload.exe under Wine beside the
Linux bootload, both against the Linux bootload-sim.

  [WINDOWS_BUILD_DIR=DIR] tools/netns-run python3 bench/wine/bench_wine_write.py [--build-dir DIR] [--runs N]

Each run, for each client in turn: an untimed erase (the Linux bootload),
`write` of a 16 KiB file; an untimed erase, `write` of a 128 KiB file; each
write timed as a whole process, wall clock. The cost per packet is the slope
between the two sizes, (t(128 KiB) - t(16 KiB)) / (their packets' difference),
so that neither the start of a process nor Wine's own start counts. Medians of
N runs, beside each other and as a ratio. It also times the 1 + 2 ms pauses of
a packet as each system delivers them (bench_pause and bench_pause.exe),
plainly and while a TimerResolution holds the timer at 1 ms as a run does.

Wine's timers are the host's: a sleep under Wine ends as a Linux sleep does,
within some microseconds, with or without timeBeginPeriod. These figures show
what Wine adds to a packet; they cannot show the 15.6 ms tick of a real
Windows, which the run's 1 ms timer resolution is there to avoid.

Needs: DIR/bin/{bootload,bootload-sim,bench_pause} (a release build, e.g. build)
and WINDOWS_BUILD_DIR/bin/{bootload.exe,bench_pause.exe} (default build-windows,
relative to the source tree), wine.
The simulator listens on 127.0.0.204 only. Raw results and the summary go to
bench/out/wine/.
"""

import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "write"))
import benchlib  # noqa: E402
from bench_write import hex_line_lengths, packets_of, start_listening  # noqa: E402

ROOT = benchlib.ROOT
SIM_BIND = "127.0.0.204"
SIZES = (16 * 1024, 128 * 1024)
BASE = 0x1D000000


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(os.path.expanduser("~"), ".cache", "bootload", "wine"))
    env.update({"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "C.UTF-8"})
    return env


def run(argv, env=None):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    if r.returncode != 0:
        raise SystemExit(f"bench_wine_write: {' '.join(argv)} failed ({r.returncode}):\n{r.stdout}")
    return r.stdout


def pause_pair_ms(argv, env=None):
    """The median of a 1 + 2 ms pause pair as bench_pause reports it."""
    out = run(argv, env)
    for line in out.splitlines():
        if line.startswith("pair_median_ms "):
            return float(line.split()[1])
    raise SystemExit(f"bench_wine_write: no pair_median_ms from {argv[0]}:\n{out}")


def main():
    args, build = benchlib.parse_args("wine", __doc__)
    windows = os.path.join(ROOT, os.environ.get("WINDOWS_BUILD_DIR", "build-windows"))
    bootload, sim, pause = benchlib.programs("bench_wine_write", build, "bootload", "bootload-sim", "bench_pause")
    bootload_exe, pause_exe = (os.path.join(windows, "bin", p) for p in ("bootload.exe", "bench_pause.exe"))
    for p in (bootload_exe, pause_exe):
        if not os.path.exists(p):
            raise SystemExit(f"bench_wine_write: {p} is missing; build the windows preset first")
    os.makedirs(args.out, exist_ok=True)
    env = wine_env()
    # One Wine server for the whole benchmark, so that no write pays its start.
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wine", "wineboot"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    files = [benchlib.make_hex(os.path.join(args.out, f"fw-{s // 1024}k.hex"), s, BASE) for s in SIZES]
    packets = [packets_of(hex_line_lengths(f)) for f in files]
    clients = {"linux": ([bootload], None), "wine": (["wine", bootload_exe], env)}
    times = {c: {s: [] for s in SIZES} for c in clients}
    pauses = {"linux": [], "linux held": [], "wine": [], "wine held": []}
    peer, host, port = start_listening([sim, "--bind", SIM_BIND, "--port", "0"])
    device = ["--ip", host, "--port", str(port), "--bind", "127.0.0.1", "--local-port", "0"]
    try:
        for _ in range(args.runs):
            for client, (argv, cenv) in clients.items():
                for size, hexfile in zip(SIZES, files):
                    run([bootload] + device + ["erase"])
                    t0 = time.perf_counter()
                    run(argv + device + ["write", hexfile], cenv)
                    times[client][size].append(time.perf_counter() - t0)
            pauses["linux"].append(pause_pair_ms([pause, "200"]))
            pauses["linux held"].append(pause_pair_ms([pause, "200", "held"]))
            pauses["wine"].append(pause_pair_ms(["wine", pause_exe, "200"], env))
            pauses["wine held"].append(pause_pair_ms(["wine", pause_exe, "200", "held"], env))
    finally:
        peer.stop()
        subprocess.run(["wineserver", "-k"], env=env)

    med = {c: {s: statistics.median(times[c][s]) for s in SIZES} for c in clients}
    per_packet = {c: (med[c][SIZES[1]] - med[c][SIZES[0]]) / (packets[1] - packets[0]) * 1e3 for c in clients}
    load = os.getloadavg()[0]
    lines = [f"paced write, bootload.exe under Wine beside the Linux bootload, Linux bootload-sim "
             f"(median of {args.runs}; load average {load:.2f})",
             f"  {'':28s} {'16 KiB (' + str(packets[0]) + ' pk)':>18s} {'128 KiB (' + str(packets[1]) + ' pk)':>18s}"
             f" {'per packet':>12s}"]
    for c, caption in (("linux", "bootload (Linux)"), ("wine", "bootload.exe (Wine)")):
        lines.append(f"  {caption:28s} {med[c][SIZES[0]]:16.3f} s {med[c][SIZES[1]]:16.3f} s "
                     f"{per_packet[c]:9.3f} ms")
    lines.append(f"  Wine / Linux per packet: {per_packet['wine'] / per_packet['linux']:.3f} "
                 f"(floor of the pacing: 3 ms a packet)")
    pm = {k: statistics.median(v) for k, v in pauses.items()}
    lines.append(f"  1 + 2 ms pause pair as delivered: Linux {pm['linux']:.3f} ms, held {pm['linux held']:.3f} ms; "
                 f"Wine {pm['wine']:.3f} ms, held {pm['wine held']:.3f} ms")
    benchlib.write_summary(args.out, lines)
    with open(os.path.join(args.out, "times.json"), "w") as f:
        json.dump({"packets": packets, "seconds": {c: {str(s): v for s, v in times[c].items()} for c in clients},
                   "pause_pair_median_ms": pauses}, f, indent=1)


if __name__ == "__main__":
    main()
