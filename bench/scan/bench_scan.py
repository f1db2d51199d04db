#!/usr/bin/env python3
"""Scan by rate: `bootload scan` of a silent /24 at the default rate (two
asks, with --fast, and one ask with --tries 1), of a silent /16 at --rate 1000
(two asks and one), and of 1,000 simulated controllers on a /22, every one of
which must be found in every run, and the same 1,000 with 1 % of the requests
and 1 % of the answers lost (at least 998 found with two asks); wall and CPU
time of the whole `bootload` process.

  tools/netns-run bench/scan/bench_scan.py [--build-dir DIR] [--runs N] [--out DIR] [--skip-16]

Nobody listens on 127.0.9.0/24 and 127.9.0.0/16, so every address is asked
as often as --tries says (twice by default, a second apart) and waits its
whole 2 s from its first request: a scan takes the sending (requests / rate)
and the last address's wait. The /16 runs once for each number of asks,
whatever --runs says (they take a minute and two); --skip-16 leaves them out.
One `bootload-sim --controllers 1000` on 127.0.48.1 to 127.0.51.232 serves
every run of the /22, another with losses on 127.0.52.1 to 127.0.55.232 (the
seed changes with the run; each controller draws its losses from a stream of
its own, made of the seed, its number and the fault). Medians of N runs; "rate" is the requests sent
over the time beyond the 2 s wait (none for a /24's two asks, whose asks
again fall within the wait). Run it in a private network namespace
(tools/netns-run): every datagram goes to 127.0.0.0/8.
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

WAIT_S = 2.0  # every address's wait, from its first request
SILENT_24 = ("127.0.9.0/24", 256)
SILENT_16 = ("127.9.0.0/16", 65536)
FLEET_FIRST = "127.0.48.1"
LOSSY_FIRST = "127.0.52.1"
FLEET_RANGE = ("127.0.48.0/22", 1024)
LOSSY_RANGE = ("127.0.52.0/22", 1024)
FLEET_SIZE = 1000
LEAST_FOUND_UNDER_LOSS = 998


def answered(line):
    """The N of "N of M addresses answered", or None."""
    words = line.split()
    return int(words[0]) if len(words) >= 4 and words[0].isdigit() and words[1] == "of" else None


def scan(bootload, args, expect_last):
    """Times `bootload ARGS`; stops unless its last line is EXPECT_LAST (or,
    when that is a number, unless at least that many answered). Returns (wall, cpu, last line)."""
    argv = [bootload] + args
    code, wall, cpu, out = fleetlib.timed(argv)
    lines = out.splitlines()
    last = lines[-1] if lines else ""
    ok = (answered(last) or 0) >= expect_last if isinstance(expect_last, int) else last == expect_last
    if not ok:
        raise SystemExit(f"bench_scan: {' '.join(argv)} (exit {code}) ended with {lines[-1:]!r}, "
                         f"not {expect_last!r}")
    return wall, cpu, last


def start_fleet(sim_bin, first, extra=()):
    sim = subprocess.Popen([sim_bin, "--bind", first, "--controllers", str(FLEET_SIZE)] + list(extra),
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
    fleet_requests = FLEET_RANGE[1] + (FLEET_RANGE[1] - FLEET_SIZE)  # the silent ones twice
    # (name, arguments, last line or least found, requests sent beyond the wait's start: none where the
    # asks again fall within the last address's wait, as a /24's do)
    cases = [
        ("silent /24, default rate", ["scan", SILENT_24[0]], silent24, None, None),
        ("silent /24, default rate, --fast", ["--fast", "scan", SILENT_24[0]], silent24, None, None),
        ("silent /24, default rate, --tries 1", ["--tries", "1", "scan", SILENT_24[0]], silent24, SILENT_24[1],
         None),
        ("1,000 controllers on a /22", ["scan", FLEET_RANGE[0]], found, fleet_requests, "fleet"),
        ("1,000 controllers on a /22, --fast", ["--fast", "scan", FLEET_RANGE[0]], found, fleet_requests, "fleet"),
        ("the same, 1 % lost each way", ["scan", LOSSY_RANGE[0]], LEAST_FOUND_UNDER_LOSS, None, "lossy"),
    ]
    rows = {}
    for run in range(args.runs):
        sims = {"fleet": start_fleet(sim_bin, FLEET_FIRST),
                "lossy": start_fleet(sim_bin, LOSSY_FIRST, ["--drop", "0.01", "--drop-answer", "0.01",
                                                            "--seed", str(1000 * run + 1)])}
        try:
            for name, argv, last, _, _ in cases:
                r = scan(bootload, argv, last)
                rows.setdefault(name, []).append(r)
                print(f"run {run + 1}: {name}: wall {r[0]:.3f} s, cpu {r[1]:.3f} s, {r[2]}", flush=True)
        finally:
            for sim in sims.values():
                sim.terminate()
                sim.wait()
    commands = {name: "bootload " + " ".join(argv) for name, argv, _, _, _ in cases}
    if not known.skip_16:
        silent16 = f"0 of {SILENT_16[1]} addresses answered"
        for name, argv, requests in [
            ("silent /16, --rate 1000", ["--rate", "1000", "scan", SILENT_16[0]], 2 * SILENT_16[1]),
            ("silent /16, --rate 1000 --tries 1", ["--rate", "1000", "--tries", "1", "scan", SILENT_16[0]],
             SILENT_16[1]),
        ]:
            r = scan(bootload, argv, silent16)
            rows[name] = [r]
            commands[name] = "bootload " + " ".join(argv)
            cases.append((name, argv, None, requests, None))
            print(f"run 1: {name}: wall {r[0]:.3f} s, cpu {r[1]:.3f} s, {r[2]}", flush=True)

    lines = [f"scan, median of {args.runs} run(s) (the /16 once); load average {load_before} before, "
             f"{open('/proc/loadavg').read().split()[0]} after, on {os.cpu_count()} cores",
             f"  {'case':36s} {'wall':>9s} {'range':>17s} {'cpu':>8s} {'rate':>8s}  command"]
    for name, _, _, requests, _ in cases:
        walls = [r[0] for r in rows[name]]
        wall = statistics.median(walls)
        cpu = statistics.median(r[1] for r in rows[name])
        rate = requests / (wall - WAIT_S) if requests and wall > WAIT_S else float("nan")
        answers = sorted({answered(r[2]) for r in rows[name]})
        lines.append(f"  {name:36s} {wall:7.3f} s {min(walls):7.3f}..{max(walls):7.3f} {cpu:6.3f} s {rate:6.0f}/s"
                     f"  {commands[name]}  (answered: {', '.join(str(a) for a in answers)})")
    benchlib.write_summary(args.out, lines)


if __name__ == "__main__":
    main()
