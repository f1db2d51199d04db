#!/usr/bin/env python3
"""`bootload --fast --retries 2 update` of a 256 KiB firmware with 5 % of
requests lost while the machine compiles beside it, and optionally the same
with another build of bootload, side by side.

  tools/netns-run bench/fastloss/bench_load.py [--build-dir DIR] [--peer-build-dir DIR] [--runs N] [--out DIR]

The load: three loops of `g++ -O2 -c protocol/UMyUDP.cpp` (a parallel build
on two cores), started before the first update and stopped after the last.
Run k (1..N) uses simulator seed 200 + k for every build, so the builds meet
the same lost requests. Each update's flash is compared with the file's
image; a success with another flash stops the script. Prints, per build,
how many updates succeeded, the attempts they took (1 + started again), the
program packets sent again and the median time.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
import bench_fastloss  # noqa: E402

FAULTS = ["--drop", "0.05"]
LOAD_LOOPS = 3


def start_load(scratch):
    """Three compiler loops in the background; their process group is stopped with them."""
    source = os.path.join(benchlib.ROOT, "protocol", "UMyUDP.cpp")
    obj = os.path.join(scratch, "load.o")
    loop = (f"while :; do g++ -std=c++20 -O2 -I{benchlib.ROOT} -c {source} -o {obj}.$$ 2>/dev/null; done")
    return [subprocess.Popen(["sh", "-c", loop], start_new_session=True) for _ in range(LOAD_LOOPS)]


def stop_load(loops):
    for p in loops:
        os.killpg(p.pid, 15)
        p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build-dir", default=os.environ.get("BUILD_DIR", "build"))
    ap.add_argument("--peer-build-dir", default="")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", default=os.path.join(benchlib.ROOT, "bench", "out", "fastload"))
    args = ap.parse_args()
    builds = [d if os.path.isabs(d) else os.path.join(benchlib.ROOT, d)
              for d in [args.build_dir, args.peer_build_dir] if d]
    os.makedirs(args.out, exist_ok=True)
    firmware = benchlib.make_hex(os.path.join(args.out, "fw256k.hex"), bench_fastloss.FIRMWARE_BYTES,
                                 bench_fastloss.BASE)
    scratch = tempfile.mkdtemp(prefix="fastload-", dir=args.out)
    programs = [benchlib.programs("bench_load", b, "bootload", "bootload-sim") for b in builds]
    _, ok, _, image, _, _ = bench_fastloss.update(*programs[0], firmware, [], 1, 0, scratch)
    if not ok:
        raise SystemExit("bench_load: the update without faults failed")

    results = {b: [] for b in builds}
    loops = start_load(scratch)
    try:
        for run in range(1, args.runs + 1):
            for build, (bootload, sim_bin) in zip(builds, programs):
                seconds, ok, step, flash, resends, again = bench_fastloss.update(
                    bootload, sim_bin, firmware, FAULTS, 200 + run, 2, scratch)
                if ok and flash != image:
                    raise SystemExit(f"bench_load: {build}: run {run} succeeded with a flash unlike the file")
                results[build].append((seconds, ok, step, resends, again))
                print(f"run {run} {os.path.basename(build.rstrip('/'))}: {'ok' if ok else 'failed at ' + step} "
                      f"in {seconds:.2f} s, attempts {again + 1}, {resends} resent", flush=True)
    finally:
        stop_load(loops)
        shutil.rmtree(scratch, ignore_errors=True)

    lines = [f"fastload: --fast --retries 2 update of 256 KiB, {' '.join(FAULTS)}, beside {LOAD_LOOPS} compiler "
             f"loops; {args.runs} seeds"]
    for build in builds:
        r = results[build]
        oks = [x for x in r if x[1]]
        lines.append(f"  {build}: {len(oks)}/{len(r)} ok, attempts {[x[4] + 1 for x in r]}, "
                     f"resent (median) {statistics.median(x[3] for x in r):.0f}, "
                     f"time (median) {statistics.median(x[0] for x in r):.2f} s")
    benchlib.write_summary(args.out, lines)


if __name__ == "__main__":
    main()
