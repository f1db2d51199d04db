#!/usr/bin/env python3
"""Scan by rate: `bootload scan` of a silent /24 at the default rate (and with
--fast), of a silent /16 at --rate 1000, and of 1,000 simulated controllers on
a /22, every one of which must be found in every run; wall and CPU time of
the whole `bootload` process.

  tools/netns-run bench/scan/bench_scan.py [--build-dir DIR] [--runs N] [--out DIR] [--skip-16]

Nobody listens on 127.0.9.0/24 and 127.9.0.0/16, so every address waits its
whole 2 s from its own request: a scan takes the sending (addresses / rate)
and the last request's wait. The /16 runs once, whatever --runs says (it
takes over a minute); --skip-16 leaves it out. One `bootload-sim
--controllers 1000` on 127.0.48.1 to 127.0.51.232 serves every run of the
/22. Medians of N runs; "rate" is the addresses over the time beyond the
2 s wait. Run it in a private network namespace (tools/netns-run): every
datagram goes to 127.0.0.0/8.
"""

import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fleet"))
import benchlib  # noqa: E402
import fleetlib  # noqa: E402

WAIT_S = 2.0  # every address's wait, from its own request
SILENT_24 = ("127.0.9.0/24", 256)
SILENT_16 = ("127.9.0.0/16", 65536)
FLEET_FIRST = "127.0.48.1"
FLEET_RANGE = ("127.0.48.0/22", 1024)
FLEET_SIZE = 1000


def scan(bootload, args, expect_last):
    """Times `bootload ARGS`; stops unless its last line is EXPECT_LAST. Returns (wall, cpu)."""
    argv = [bootload] + args
    code, wall, cpu, out = fleetlib.timed(argv)
    lines = out.splitlines()
    if not lines or lines[-1] != expect_last:
        raise SystemExit(f"bench_scan: {' '.join(argv)} (exit {code}) ended with {lines[-1:]!r}, "
                         f"not {expect_last!r}")
    return wall, cpu


def start_fleet(sim_bin):
    sim = subprocess.Popen([sim_bin, "--bind", FLEET_FIRST, "--controllers", str(FLEET_SIZE)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for _ in range(FLEET_SIZE):
        if not sim.stdout.readline().startswith("listening on"):
            sim.terminate()
            raise SystemExit("bench_scan: bootload-sim did not start")
    return sim


def main():
    extra = argparse.ArgumentParser(add_help=False)
    extra.add_argument("--skip-16", action="store_true")
    known, rest = extra.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    args, build = benchlib.parse_args("scan", __doc__.splitlines()[0])
    bootload, sim_bin = benchlib.programs("bench_scan", build, "bootload", "bootload-sim")
    os.makedirs(args.out, exist_ok=True)
    load_before = open("/proc/loadavg").read().split()[0]

    silent24 = f"0 of {SILENT_24[1]} addresses answered"
    found = f"{FLEET_SIZE} of {FLEET_RANGE[1]} addresses answered"
    cases = [  # (name, arguments, last line, addresses)
        ("silent /24, default rate", ["scan", SILENT_24[0]], silent24, SILENT_24[1]),
        ("silent /24, default rate, --fast", ["--fast", "scan", SILENT_24[0]], silent24, SILENT_24[1]),
        ("1,000 controllers on a /22", ["scan", FLEET_RANGE[0]], found, FLEET_RANGE[1]),
        ("1,000 controllers on a /22, --fast", ["--fast", "scan", FLEET_RANGE[0]], found, FLEET_RANGE[1]),
    ]
    rows = {}
    sim = start_fleet(sim_bin)
    try:
        for run in range(args.runs):
            for name, argv, last, _ in cases:
                r = scan(bootload, argv, last)
                rows.setdefault(name, []).append(r)
                print(f"run {run + 1}: {name}: wall {r[0]:.3f} s, cpu {r[1]:.3f} s", flush=True)
    finally:
        sim.terminate()
        sim.wait()
    commands = {name: "bootload " + " ".join(argv) for name, argv, _, _ in cases}
    if not known.skip_16:
        name = "silent /16, --rate 1000"
        argv = ["--rate", "1000", "scan", SILENT_16[0]]
        r = scan(bootload, argv, f"0 of {SILENT_16[1]} addresses answered")
        rows[name] = [r]
        commands[name] = "bootload " + " ".join(argv)
        cases.append((name, argv, None, SILENT_16[1]))
        print(f"run 1: {name}: wall {r[0]:.3f} s, cpu {r[1]:.3f} s", flush=True)

    lines = [f"scan, median of {args.runs} run(s) (the /16 once); load average {load_before} before, "
             f"{open('/proc/loadavg').read().split()[0]} after, on {os.cpu_count()} cores",
             f"  {'case':36s} {'wall':>9s} {'range':>17s} {'cpu':>8s} {'rate':>8s}  command"]
    for name, _, _, addresses in cases:
        walls = [r[0] for r in rows[name]]
        wall = statistics.median(walls)
        cpu = statistics.median(r[1] for r in rows[name])
        rate = addresses / (wall - WAIT_S) if wall > WAIT_S else float("nan")
        lines.append(f"  {name:36s} {wall:7.3f} s {min(walls):7.3f}..{max(walls):7.3f} {cpu:6.3f} s {rate:6.0f}/s"
                     f"  {commands[name]}")
    benchlib.write_summary(args.out, lines)


if __name__ == "__main__":
    main()
