#!/usr/bin/env python3
"""Updates 64 simulated controllers of 256 KiB each at once, in the window's
pacing, side by side with one controller in the same run: the fleet's wall
time should be at most 1.5 times one controller's. Reports the CPU time of
`bootload` and of the simulator too.

  tools/netns-run bench/fleet/bench_fleet.py [--build-dir DIR] [--runs N] [--out DIR]

Each run, in turn: `bootload update` of one controller, then of 64 with
--parallel 64, each against freshly started simulators; every flash is
compared with the file's image afterwards, so a fast but wrong update cannot
pass. Medians of N runs. Everything talks on 127.0.6.x and 127.0.7.1 only.
"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
import fleetlib  # noqa: E402

FIRMWARE_BYTES = 256 * 1024
CONTROLLERS = 64


def run_one(bootload, sim_bin, hex_file, out, base, n):
    fleet = fleetlib.Fleet(sim_bin, base, n, out)
    cpu0 = fleetlib.children_cpu()
    try:
        argv = [bootload, "--hosts", fleetlib.write_hosts(os.path.join(out, "hosts.txt"), fleet.hosts),
                "--parallel", str(n), "update", hex_file]
        if n == 1:
            argv = [bootload, "--local-port", "0", "--ip", fleet.hosts[0], "update", hex_file]
        code, wall, cpu, stdout = fleetlib.timed(argv)
    finally:
        fleet.stop()
    sim_cpu = fleetlib.children_cpu() - cpu0 - cpu
    if code != 0:
        raise SystemExit(f"bench_fleet: update of {n} controller(s) failed ({code}):\n{stdout}")
    flashes = {open(fleet.dump(h), "rb").read() for h in fleet.hosts}
    for h in fleet.hosts:
        os.remove(fleet.dump(h))
    if len(flashes) != 1:
        raise SystemExit("bench_fleet: the controllers' flashes differ")
    return wall, cpu, sim_cpu, flashes.pop()


def main():
    args, build = benchlib.parse_args("fleet", __doc__.splitlines()[0])
    bootload, sim_bin = benchlib.programs("bench_fleet", build, "bootload", "bootload-sim")
    os.makedirs(args.out, exist_ok=True)
    hex_file = os.path.join(args.out, "fw256k.hex")
    subprocess.run([sys.executable, os.path.join(benchlib.ROOT, "scripts", "make_hex.py"), "--size",
                    str(FIRMWARE_BYTES), "--base", "0x1D000000", "--seed", "1", "--out", hex_file], check=True)

    one, many = [], []
    reference = None
    for run in range(args.runs):
        w1, c1, s1, f1 = run_one(bootload, sim_bin, hex_file, args.out, "127.0.7.", 1)
        wn, cn, sn, fn = run_one(bootload, sim_bin, hex_file, args.out, "127.0.6.", CONTROLLERS)
        reference = reference or f1
        if f1 != reference or fn != reference:
            raise SystemExit("bench_fleet: a flash differs from the first run's")
        one.append((w1, c1, s1))
        many.append((wn, cn, sn))
        print(f"run {run + 1}: 1 controller {w1:.2f} s (cpu {c1:.2f} s), "
              f"{CONTROLLERS} controllers {wn:.2f} s (cpu {cn:.2f} s, simulator {sn:.2f} s)", flush=True)

    def med(rows, k):
        return statistics.median(r[k] for r in rows)

    ratio = med(many, 0) / med(one, 0)
    lines = [
        f"fleet update, {FIRMWARE_BYTES // 1024} KiB each, paced, median of {args.runs} runs",
        f"  1 controller:   wall {med(one, 0):6.2f} s   bootload cpu {med(one, 1):6.2f} s   "
        f"simulator cpu {med(one, 2):6.2f} s",
        f"  {CONTROLLERS} controllers: wall {med(many, 0):6.2f} s   bootload cpu {med(many, 1):6.2f} s   "
        f"simulator cpu {med(many, 2):6.2f} s",
        f"  wall ratio {ratio:.2f} (at most 1.50: {'yes' if ratio <= 1.5 else 'NO'}); "
        f"bootload cpu per controller {med(many, 1) / CONTROLLERS * 1000:.0f} ms",
    ]
    benchlib.write_summary(args.out, lines)
    return 0 if ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
