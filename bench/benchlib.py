"""What the benchmark scripts share: the tree's root, their common options and
the check that the programs they time have been built."""

import argparse
import contextlib
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def parse_args(name, description):
    """--build-dir, --runs and --out (bench/out/NAME); returns (args, build dir)."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--build-dir", default=os.environ.get("BUILD_DIR", "build-bench"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "out", name))
    args = ap.parse_args()
    if not 1 <= args.runs <= 50:
        ap.error("runs must lie in 1..50")
    build = args.build_dir if os.path.isabs(args.build_dir) else os.path.join(ROOT, args.build_dir)
    return args, build


def programs(name, build, *programs):
    """Paths of build/bin/PROGRAM for each; stops when one is missing. The runs
    they time are recorded in a history of the build tree's, not the user's."""
    os.environ["XDG_STATE_HOME"] = os.path.join(build, "bench-state")
    paths = [os.path.join(build, "bin", p) for p in programs]
    for p in paths:
        if not os.access(p, os.X_OK):
            raise SystemExit(f"{name}: {p} is missing; build it first")
    return paths


def write_summary(out, lines):
    """Prints the summary lines and keeps them in OUT/summary.txt."""
    text = "\n".join(lines) + "\n"
    print(text, end="")
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text)


def make_hex(path, size, base, record=16, eol="crlf", seed=1):
    """Writes PATH with scripts/make_hex.py unless it is there already."""
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_hex.py"), "--size", str(size),
                        "--record", str(record), "--base", hex(base), "--seed", str(seed), "--eol", eol,
                        "--out", path], check=True)
    with open(path, "rb") as f:  # into the page cache for every program that reads it
        while f.read(1 << 20):
            pass
    return path


def run_with_peak(argv, scratch):
    """Runs ARGV to its end under /usr/bin/time: (wall seconds, peak resident KiB, stdout text); SCRATCH
    is a file for time's figure. Stops on failure. (A child's own ru_maxrss would count the memory of
    this Python process, which it had before it started the program.)"""
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", scratch] + list(argv), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    t1 = time.perf_counter()
    if r.returncode != 0:
        raise SystemExit(f"{argv[0]} failed with exit code {r.returncode}: {' '.join(argv)}")
    with open(scratch) as f:
        kib = int(f.read().split()[-1])
    return t1 - t0, kib, r.stdout


@contextlib.contextmanager
def simulator(name, sim_bin, bind, seed, dump, faults):
    """A bootload-sim on BIND (port 0) with SEED, its flash dumped to DUMP when it stops: yields
    (host, port) and stops it at the end."""
    sim = subprocess.Popen([sim_bin, "--bind", bind, "--port", "0", "--seed", str(seed), "--flash-dump", dump]
                           + faults, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = sim.stdout.readline().strip()
        if not line.startswith("listening on "):
            raise SystemExit(f"{name}: bootload-sim did not start: {line!r}")
        host, port = line[len("listening on "):].rsplit(":", 1)
        yield host, port
    finally:
        sim.terminate()
        sim.wait(timeout=10)
