#!/usr/bin/env python3
"""Fleet scale: `bootload update` of 1, 64 and 256 simulated controllers at
once (256 KiB each) in the window's pacing, of 1, 64, 256 and 1,024 with
--fast, and a verify of 64; wall time, CPU time and peak memory of `bootload`,
CPU time of the simulator.

  tools/netns-run bench/fleet/bench_scale.py [--build-dir DIR] [--runs N] [--out DIR] [--sizes 1,64,256,1024]

One `bootload-sim --controllers N` per fleet, on consecutive addresses from
127.1.0.1; --parallel N, so every controller runs at once. A run that does
not succeed on every controller stops the benchmark (the verify compares each
controller's CRC with the file's). Medians of N runs; the wall ratio is to one
controller in the same mode.
"""

import ipaddress
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
import fleetlib  # noqa: E402

FIRMWARE_BYTES = 256 * 1024
FIRST = ipaddress.IPv4Address("127.1.0.1")


def run_fleet(bootload, sim_bin, out, n, verb, flags, hex_file, prepare=None):
    """Times `bootload VERB` against a fresh fleet of n; prepare: a verb run first, untimed (--fast)."""
    hosts = [str(FIRST + k) for k in range(n)]
    sim = subprocess.Popen([sim_bin, "--bind", hosts[0], "--port", "6234", "--controllers", str(n)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for _ in range(n):
            if not sim.stdout.readline().startswith("listening on"):
                raise SystemExit("bench_scale: bootload-sim did not start")
        hosts_file = fleetlib.write_hosts(os.path.join(out, "hosts.txt"), hosts)
        peak_file = os.path.join(out, "peak.txt")
        if prepare:
            r = subprocess.run([bootload, "--hosts", hosts_file, "--parallel", str(n), "--fast", prepare, hex_file],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if r.returncode != 0:
                raise SystemExit(f"bench_scale: {prepare} of {n} controllers failed:\n{r.stdout[-2000:]}")
        argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file, bootload, "--hosts", hosts_file, "--parallel", str(n),
                *flags, verb, hex_file]
        if n == 1:
            argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file, bootload, "--ip", hosts[0], "--local-port", "0",
                    *flags, verb, hex_file]
        code, wall, cpu, stdout = fleetlib.timed(argv)
        with open(peak_file) as f:
            peak_kib = int(f.read().split()[-1])
    finally:
        sim.terminate()
        _, _, usage = os.wait4(sim.pid, 0)
    if code != 0:
        raise SystemExit(f"bench_scale: {verb} of {n} controller(s) {' '.join(flags)} failed ({code}):\n{stdout[-2000:]}")
    return wall, cpu, peak_kib / 1024, usage.ru_utime + usage.ru_stime


def main():
    import argparse
    extra = argparse.ArgumentParser(add_help=False)
    extra.add_argument("--sizes", default="1,64,256,1024")
    known, rest = extra.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    args, build = benchlib.parse_args("scale", __doc__.splitlines()[0])
    sizes = [int(s) for s in known.sizes.split(",")]
    bootload, sim_bin = benchlib.programs("bench_scale", build, "bootload", "bootload-sim")
    os.makedirs(args.out, exist_ok=True)
    hex_file = benchlib.make_hex(os.path.join(args.out, "fw256k.hex"), FIRMWARE_BYTES, 0x1D000000)

    cases = [("update", "paced", []), ("update", "fast", ["--fast"])]
    rows = {}
    for run in range(args.runs):
        for verb, mode, flags in cases:
            for n in sizes:
                if mode == "paced" and n > 256:
                    continue  # 1,024 at once only with --fast
                r = run_fleet(bootload, sim_bin, args.out, n, verb, flags, hex_file)
                rows.setdefault((verb, mode, n), []).append(r)
                print(f"run {run + 1}: {verb} {mode} {n}: wall {r[0]:.2f} s, bootload cpu {r[1]:.2f} s, "
                      f"peak {r[2]:.1f} MiB, simulator cpu {r[3]:.2f} s", flush=True)
        if 64 in sizes:
            r = run_fleet(bootload, sim_bin, args.out, 64, "verify", ["--fast"], hex_file, prepare="write")
            rows.setdefault(("verify", "fast", 64), []).append(r)
            print(f"run {run + 1}: verify 64: wall {r[0]:.2f} s, peak {r[2]:.1f} MiB", flush=True)

    def med(key, k):
        return statistics.median(r[k] for r in rows[key])

    lines = [f"fleet scale, {FIRMWARE_BYTES // 1024} KiB each, --parallel N, median of {args.runs} run(s); "
             f"load average {open('/proc/loadavg').read().split()[0]} on {os.cpu_count()} cores",
             f"  {'':22s} {'wall':>8s} {'ratio':>6s} {'bootload cpu':>12s} {'peak':>9s} {'sim cpu':>8s}"]
    for verb, mode, n in sorted(rows, key=lambda k: (k[0] != "update", k[1], k[2])):
        one = (verb, mode, 1)
        ratio = med((verb, mode, n), 0) / med(one, 0) if one in rows else float("nan")
        lines.append(f"  {verb} {mode:5s} {n:5d}      {med((verb, mode, n), 0):6.2f} s {ratio:6.2f} "
                     f"{med((verb, mode, n), 1):10.2f} s {med((verb, mode, n), 2):6.1f} MiB {med((verb, mode, n), 3):6.2f} s")
    benchlib.write_summary(args.out, lines)


if __name__ == "__main__":
    main()
