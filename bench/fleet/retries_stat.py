#!/usr/bin/env python3
"""How often `bootload update --retries N` gets a small file through to
controllers that lose 3 % of the requests, send 5 % of the answers twice,
answer 8 % late (after the client has stopped waiting) and corrupt 3 %, and
whether any update reports success while the flash differs from the file.

  tools/netns-run bench/fleet/retries_stat.py [--build-dir DIR] [--updates 200] [--retries 3] [--out DIR]

The updates run as one fleet of simulated controllers (127.0.8.x and
127.0.9.x, at most --parallel at once); a controller without faults is
updated first, and its flash is the image every other flash must equal.
Prints the share that succeeded, the failed steps, and the false successes,
for --retries 0 (one attempt) and for --retries N.
"""

import argparse
import collections
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
import fleetlib  # noqa: E402

FAULTS = ["--drop", "0.03", "--dup", "0.05", "--delay", "0.08", "--delay-ms", "2600", "--corrupt", "0.03"]


def fleet_update(bootload, sim_bin, hex_file, out, base, n, retries, parallel, faults, seed):
    """Updates n controllers; returns [(address, ok, failed step, flash bytes)]."""
    fleet = fleetlib.Fleet(sim_bin, base, n, out, faults, seed)
    try:
        hosts = fleetlib.write_hosts(os.path.join(out, f"hosts-{base}txt"), fleet.hosts)
        argv = [bootload, "--hosts", hosts, "--parallel", str(parallel), "--json", "--retries", str(retries),
                "update", hex_file]
        if n == 1:
            argv[1:3] = ["--local-port", "0", "--ip", fleet.hosts[0]]
        _, wall, cpu, stdout = fleetlib.timed(argv)
    finally:
        fleet.stop()
    summary = json.loads(stdout.strip().splitlines()[-1])
    rows = []
    for c in summary["controllers"]:
        path = fleet.dump(c["address"])
        with open(path, "rb") as f:
            rows.append((c["address"], c["ok"], c["step"], f.read()))
        os.remove(path)
    return rows, wall


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("BUILD_DIR", "build"))
    ap.add_argument("--updates", type=int, default=200)
    ap.add_argument("--retries", type=int, default=3)
    ap.add_argument("--parallel", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(benchlib.ROOT, "bench", "out", "retries"))
    args = ap.parse_args()
    build = args.build_dir if os.path.isabs(args.build_dir) else os.path.join(benchlib.ROOT, args.build_dir)
    bootload, sim_bin = benchlib.programs("retries_stat", build, "bootload", "bootload-sim")
    os.makedirs(args.out, exist_ok=True)
    hex_file = os.path.join(benchlib.ROOT, "firmware", "samples", "blink.hex")

    clean, _ = fleet_update(bootload, sim_bin, hex_file, args.out, "127.0.10.", 1, 0, 1, [], 1)
    if not clean[0][1]:
        raise SystemExit("retries_stat: the update of a controller without faults failed")
    image = clean[0][3]

    lines = [f"{args.updates} updates of {os.path.basename(hex_file)}; faults: {' '.join(FAULTS)}"]
    worst = 0.0
    for retries in (0, args.retries):
        rows = []
        wall = 0.0
        # At most 254 controllers a /24: the updates go in batches.
        for start in range(0, args.updates, 200):
            n = min(200, args.updates - start)
            base = "127.0.8." if (start // 200) % 2 == 0 else "127.0.9."
            batch, w = fleet_update(bootload, sim_bin, hex_file, args.out, base, n, retries, args.parallel, FAULTS,
                                    args.seed + start + 1000 * retries)
            rows += batch
            wall += w
        ok = sum(1 for r in rows if r[1])
        false_ok = sum(1 for r in rows if r[1] and r[3] != image)
        steps = collections.Counter(r[2] for r in rows if not r[1])
        share = 100.0 * ok / len(rows)
        lines.append(f"  --retries {retries}: {ok} of {len(rows)} succeeded ({share:.1f} %), "
                     f"false successes {false_ok}, failed at {dict(steps) or 'none'}, {wall:.0f} s")
        if retries == args.retries:
            worst = share
        if false_ok:
            worst = -1
    benchlib.write_summary(args.out, lines)
    return 0 if worst >= 95.0 else 1


if __name__ == "__main__":
    sys.exit(main())
