#!/usr/bin/env python3
"""`bootload --fast update` of 256 KiB, this build beside a peer build (an
earlier one), against bootload-sim under loss, doubled answers and the
everyday mix of faults; every flash compared with the file's image.

  tools/netns-run bench/fastloss/bench_sound.py --build-dir build --peer-build-dir PEER [--runs N] [--seeds M]

Times: N rounds of no loss, 1 % and 5 % of requests lost (`--retries 3`, so
that a round always ends), each round running both builds one after the
other on fresh simulators; medians of whole processes and their ratios to no
loss. Outcomes: M seeds of 5 % of requests lost with 10 % of answers sent
twice (`--fast --retries 2`), and M seeds of the everyday mix (1 % of
requests lost, 2 % of answers doubled, 1 % of earlier answers sent again,
1 % corrupted) with `--fast --retries 2` and paced with `--retries 2`. An
update that reports success with a flash unlike the file's image is a false
success, and the script fails when it meets one. Everything talks on
127.0.0.204; run it in a private network namespace.
"""

import argparse
import collections
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402

SIM_BIND = "127.0.0.204"
FIRMWARE_BYTES = 256 * 1024
BASE = 0x1D000000
TIMED = [("clean", "no loss", []), ("drop1", "1 % of requests lost", ["--drop", "0.01"]),
         ("drop5", "5 % of requests lost", ["--drop", "0.05"])]
TARGETS = [("drop1", 2.0), ("drop5", 8.0)]  # at most so many times no loss
DOUBLED = ["--drop", "0.05", "--dup", "0.10"]
EVERYDAY = ["--drop", "0.01", "--dup", "0.02", "--replay", "0.01", "--corrupt", "0.01"]


def update(build, firmware, faults, seed, options, scratch):
    """One update against a fresh simulator: (seconds, ok, failed step, flash bytes)."""
    bootload = os.path.join(build, "bin", "bootload")
    sim_bin = os.path.join(build, "bin", "bootload-sim")
    dump = os.path.join(scratch, "flash.bin")
    if os.path.exists(dump):
        os.remove(dump)
    with benchlib.simulator("bench_sound", sim_bin, SIM_BIND, seed, dump, faults) as (host, port):
        argv = [bootload, "--ip", host, "--port", port, "--bind", "127.0.0.1", "--local-port", "0", "--json",
                "--no-history"] + options + ["update", firmware]
        t0 = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        seconds = time.perf_counter() - t0
    events = [json.loads(x) for x in r.stdout.splitlines() if x.startswith("{")]
    summary = events[-1]["controllers"][0]
    with open(dump, "rb") as f:
        flash = f.read()
    return seconds, r.returncode == 0, summary.get("step"), flash


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build-dir", default="build")
    ap.add_argument("--peer-build-dir", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seeds", type=int, default=10)
    ap.add_argument("--out", default=os.path.join(benchlib.ROOT, "bench", "out", "sound"))
    args = ap.parse_args()
    builds = {}
    for name, d in (("this", args.build_dir), ("peer", args.peer_build_dir)):
        d = d if os.path.isabs(d) else os.path.join(benchlib.ROOT, d)
        benchlib.programs("bench_sound", d, "bootload", "bootload-sim")
        builds[name] = d
    os.environ["XDG_STATE_HOME"] = os.path.join(builds["this"], "bench-state")
    os.makedirs(args.out, exist_ok=True)
    firmware = benchlib.make_hex(os.path.join(args.out, "fw256k.hex"), FIRMWARE_BYTES, BASE)
    scratch = tempfile.mkdtemp(prefix="sound-", dir=args.out)
    _, ok, _, image = update(builds["this"], firmware, [], 1, [], scratch)
    if not ok:
        raise SystemExit("bench_sound: the update without faults failed")

    false = collections.Counter()
    times = collections.defaultdict(list)
    for run in range(1, args.runs + 1):
        row = []
        for key, _, faults in TIMED:
            for name, build in builds.items():
                s, ok, step, flash = update(build, firmware, faults, 100 + run, ["--fast", "--retries", "3"],
                                            scratch)
                false[name] += ok and flash != image
                times[(name, key)].append(s)
                row.append(f"{name} {key} {s:.3f} s{'' if ok else ' FAILED at ' + str(step)}")
        print(f"run {run}/{args.runs}: " + ", ".join(row), flush=True)

    outcomes = collections.defaultdict(collections.Counter)
    rows = [("doubled", "--fast --retries 2", DOUBLED, ["--fast", "--retries", "2"]),
            ("everyday", "--fast --retries 2", EVERYDAY, ["--fast", "--retries", "2"]),
            ("everyday", "paced --retries 2", EVERYDAY, ["--retries", "2"])]
    for seed in range(1, args.seeds + 1):
        for case, how, faults, options in rows:
            for name, build in builds.items():
                if how.startswith("paced") and name == "peer":
                    continue  # the paced write is the same in both
                _, ok, step, flash = update(build, firmware, faults, 500 + seed, options, scratch)
                wrong = ok and flash != image
                false[name] += wrong
                outcomes[(name, case, how)]["FALSE SUCCESS" if wrong else "ok" if ok else f"failed at {step}"] += 1
        print(f"seed {seed}/{args.seeds} done", flush=True)

    med = {k: statistics.median(v) for k, v in times.items()}
    lines = [f"sound: --fast update of {FIRMWARE_BYTES // 1024} KiB against bootload-sim on {SIM_BIND}; "
             f"{args.runs} rounds, medians of whole processes; this build {builds['this']}, peer "
             f"{builds['peer']}"]
    for key, caption, _ in TIMED:
        lines.append(f"  {caption:24s} " + "  ".join(
            f"{name} {med[(name, key)]:.3f} s ({med[(name, key)] / med[(name, 'clean')]:.2f}x)" for name in builds))
    for key, target in TARGETS:
        ratio = med[("this", key)] / med[("this", "clean")]
        lines.append(f"  this {key} / clean: {ratio:.2f} (target <= {target}) {'met' if ratio <= target else 'NOT MET'}")
    for (name, case, how), counts in sorted(outcomes.items()):
        lines.append(f"  {case} ({' '.join(DOUBLED if case == 'doubled' else EVERYDAY)}), {how}, {name}: "
                     + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())) + f" of {args.seeds}")
    lines.append("  false successes: " + ", ".join(f"{name} {false[name]}" for name in builds))
    benchlib.write_summary(args.out, lines)
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))
    os.rmdir(scratch)
    if false["this"]:
        raise SystemExit("bench_sound: an update of this build reported success with a flash unlike the file")


if __name__ == "__main__":
    main()
