"""What the benchmark scripts share: the tree's root, their common options and
the check that the programs they time have been built."""

import argparse
import os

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
    """Paths of build/bin/PROGRAM for each; stops when one is missing."""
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
