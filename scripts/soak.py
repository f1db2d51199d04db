#!/usr/bin/env python3
"""Soak: many whole `bootload update` runs against bootload-sim controllers
that lose, repeat, delay, corrupt and replay datagrams, each run checked
against the controller's flash afterwards.

  scripts/soak.py [--runs 1000] [--seed 1] [--parallel 24] [--build-dir build]

Run k takes the cell k modulo the number of cells (fault mix x late answers x
pacing x retries; one run in --big-every with the 256 KiB file, else blink.hex) and the simulator seed SEED * 100003 + k, so the same
seed replays the same runs. Each run has its own simulator process on its own
loopback address (127.2.x.y, port 6234) and its own `bootload` process, with
--parallel runs at a time. A run is

  ok                the update reported success and the flash equals the image
  failed cleanly    the update reported failure (exit 1), with the step it failed at
  succeeded falsely the update reported success but the flash differs

The image each file must leave is taken from a fault-free update first.
Prints a table by fault mix and mode and the targets; exits 1 on any false
success or any run that ended otherwise (a crash, a hang, a usage error).
Send to loopback only: run it under tools/netns-run to keep off other
users' addresses.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Fault mixes: the chances of a lost datagram (half the requests, half the
# answers), a duplicated answer, a late answer and a corrupted answer, and of
# an earlier answer replayed.
MIXES = {
    "light": {"loss": 0.01, "dup": 0.02, "late": 0.01, "corrupt": 0.01, "replay": 0.0},
    "heavy": {"loss": 0.03, "dup": 0.05, "late": 0.08, "corrupt": 0.03, "replay": 0.0},
    "replay": {"loss": 0.01, "dup": 0.02, "late": 0.01, "corrupt": 0.01, "replay": 0.02},
}
# How late a late answer is: well inside one attempt's wait of 2 s, or after
# it (the client has sent the request again, or moved on to the next one).
LATE_MS = {"within": 600, "after": 2700}
PACINGS = ("paced", "fast")
RETRIES = (0, 3)
# Targets: share of updates with --retries 3 that must succeed, by mix.
TARGETS = {"light": 99.0, "heavy": 95.0}
SMALL = os.path.join(ROOT, "firmware", "samples", "blink.hex")
BIG_BYTES = 256 * 1024
# By default one run in BIG_EVERY updates the 256 KiB file: with thousands of packets
# each lost or late answer costs a whole wait (2 to 2.5 s), so a 256 KiB run
# under the heavy mix takes minutes.
BIG_EVERY = 8


class Cell:
    def __init__(self, mix, late, pacing, retries, big):
        self.mix, self.late, self.pacing, self.retries, self.big = mix, late, pacing, retries, big

    def mode(self):
        return f"{self.pacing}, --retries {self.retries}"

    def sim_args(self):
        m = MIXES[self.mix]
        return ["--drop", str(m["loss"] / 2), "--drop-answer", str(m["loss"] / 2), "--dup", str(m["dup"]),
                "--delay", str(m["late"]), "--delay-ms", str(LATE_MS[self.late]), "--corrupt", str(m["corrupt"]),
                "--replay", str(m["replay"])]

    def bootload_args(self):
        args = ["--retries", str(self.retries)]
        if self.pacing == "fast":
            args.insert(0, "--fast")
        return args


def cells():
    out = []
    for mix in MIXES:
        for late in LATE_MS:
            for pacing in PACINGS:
                for retries in RETRIES:
                    out.append(Cell(mix, late, pacing, retries, False))
    return out


def run_address(k):
    return f"127.2.{k // 250}.{k % 250 + 1}"


class Sim:
    """bootload-sim on one address; its flash dump is written when it stops."""

    def __init__(self, sim_bin, address, dump, args):
        self.dump = dump
        self.proc = subprocess.Popen([sim_bin, "--bind", address, "--port", "6234", "--flash-dump", dump,
                                      "--max-runtime", "7200", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on"):
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"bootload-sim did not start on {address}: {line!r}")

    def stop(self):
        self.proc.terminate()
        status = self.proc.wait(timeout=60)
        self.proc.stdout.close()
        with open(self.dump, "rb") as f:
            flash = f.read()
        os.remove(self.dump)
        return status, flash


def update(bootload, address, options, hex_file, timeout):
    """Runs one update; returns (exit status, summary record, failed steps of every attempt)."""
    argv = [bootload, "--bind", "127.0.0.1", "--local-port", "0", "--ip", address, *options, "--json", "update",
            hex_file]
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, []
    summary, failed = None, []
    for line in p.stdout.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if event.get("event") == "summary":
            summary = event["controllers"][0]
        elif event.get("event") == "step" and not event.get("ok"):
            failed.append(event.get("step"))
    return p.returncode, summary, failed


def one_run(k, cell, args, bins, files, images, workdir):
    address = run_address(k)
    seed = args.seed * 100003 + k
    hex_file = files["big" if cell.big else "small"]
    dump = os.path.join(workdir, f"flash-{k}.bin")
    t0 = time.monotonic()
    sim = Sim(bins["sim"], address, dump, ["--seed", str(seed), *cell.sim_args()])
    try:
        status, summary, failed = update(bins["bootload"], address, cell.bootload_args(), hex_file, args.timeout)
    finally:
        sim_status, flash = sim.stop()
    seconds = time.monotonic() - t0
    same = flash == images["big" if cell.big else "small"]
    if status == 0 and same and sim_status == 0:
        verdict, step = "ok", ""
    elif status == 0 and not same:
        verdict, step = "succeeded falsely", ""
    elif status == 1 and summary is not None and not summary.get("ok"):
        verdict, step = "failed cleanly", summary.get("step") or "?"
    else:
        verdict, step = "broken", f"exit {status}, simulator exit {sim_status}"
    return {"k": k, "seed": seed, "cell": cell, "verdict": verdict, "step": step, "failed": failed,
            "seconds": seconds}


def fault_free_image(bins, hex_file, workdir, address):
    dump = os.path.join(workdir, "clean.bin")
    sim = Sim(bins["sim"], address, dump, [])
    try:
        status, _, _ = update(bins["bootload"], address, ["--fast"], hex_file, 300)
    finally:
        _, flash = sim.stop()
    if status != 0:
        raise SystemExit(f"soak: the fault-free update of {hex_file} failed (exit {status})")
    return flash


def pct(n, d):
    return f"{100.0 * n / d:5.1f} %" if d else "    -"


def table(results):
    lines = []
    header = f"| {'mix':6} | {'late':6} | {'mode':18} | {'runs':>4} | {'ok':>4} | {'ok %':>7} | " \
             f"{'failed cleanly (step: count)':40} | {'false':>5} |"
    lines.append(header)
    lines.append("|" + "|".join("-" * (len(c)) for c in header.split("|")[1:-1]) + "|")
    groups = collections.OrderedDict()
    for r in sorted(results, key=lambda r: (list(MIXES).index(r["cell"].mix), r["cell"].late,
                                            r["cell"].pacing, r["cell"].retries)):
        c = r["cell"]
        groups.setdefault((c.mix, c.late, c.mode()), []).append(r)
    for (mix, late, mode), rs in groups.items():
        ok = sum(r["verdict"] == "ok" for r in rs)
        false = sum(r["verdict"] == "succeeded falsely" for r in rs)
        steps = collections.Counter(r["step"] for r in rs if r["verdict"] == "failed cleanly")
        failed = ", ".join(f"{s}: {n}" for s, n in steps.most_common()) or "-"
        lines.append(f"| {mix:6} | {late:6} | {mode:18} | {len(rs):4} | {ok:4} | {pct(ok, len(rs)):>7} | "
                     f"{failed:40} | {false:5} |")
    return lines


def summary_lines(results, wall):
    lines = []
    sizes = collections.Counter("256 KiB" if r["cell"].big else "blink.hex" for r in results)
    lines.append(f"{len(results)} updates ({sizes['blink.hex']} of blink.hex, {sizes['256 KiB']} of 256 KiB) "
                 f"in {wall / 60:.1f} min")
    for mix in MIXES:
        for retries in RETRIES:
            rs = [r for r in results if r["cell"].mix == mix and r["cell"].retries == retries]
            ok = sum(r["verdict"] == "ok" for r in rs)
            big = [r for r in rs if r["cell"].big]
            big_ok = sum(r["verdict"] == "ok" for r in big)
            target = TARGETS.get(mix) if retries == 3 else None
            met = ""
            if target is not None and rs:
                met = f" (target {target:.0f} %: {'met' if 100.0 * ok / len(rs) >= target else 'MISSED'})"
            lines.append(f"  {mix:6} --retries {retries}: {ok}/{len(rs)} ok ({pct(ok, len(rs)).strip()}){met}; "
                         f"256 KiB {big_ok}/{len(big)}")
    verdicts = collections.Counter(r["verdict"] for r in results)
    lines.append("verdicts: " + ", ".join(f"{v} {n}" for v, n in sorted(verdicts.items())))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--parallel", type=int, default=24)
    ap.add_argument("--timeout", type=float, default=3600, help="seconds one update may take before it counts as hung")
    ap.add_argument("--build-dir", default=os.environ.get("BUILD_DIR", "build"))
    ap.add_argument("--big-every", type=int, default=BIG_EVERY,
                    help=f"one run in N updates the 256 KiB file (default {BIG_EVERY}; 0: none)")
    ap.add_argument("--json", help="also write every run's result to this file")
    args = ap.parse_args()
    if args.runs > 250 * 256:
        raise SystemExit("soak: at most 64000 runs (one loopback address each)")
    build = args.build_dir if os.path.isabs(args.build_dir) else os.path.join(ROOT, args.build_dir)
    bins = {"bootload": os.path.join(build, "bin", "bootload"), "sim": os.path.join(build, "bin", "bootload-sim")}
    for b in bins.values():
        if not os.access(b, os.X_OK):
            raise SystemExit(f"soak: {b} is missing; build the release preset first")

    workdir = tempfile.mkdtemp(prefix="bootload-soak-")
    # Its thousands of runs go into a history of their own, removed with the folder.
    os.environ["XDG_STATE_HOME"] = workdir
    try:
        plan = []
        all_cells = cells()
        for k in range(args.runs):
            c = all_cells[k % len(all_cells)]
            # Every cell gets the 256 KiB file once in BIG_EVERY rounds, the cells taking turns.
            turn = k // len(all_cells) + k % len(all_cells)
            big_run = args.big_every > 0 and turn % args.big_every == args.big_every - 1
            plan.append((k, Cell(c.mix, c.late, c.pacing, c.retries, big_run)))
        # The long runs first, so that the short ones fill the gaps at the end.
        plan.sort(key=lambda p: (not p[1].big, p[0]))

        files = {"small": SMALL}
        images = {"small": fault_free_image(bins, SMALL, workdir, "127.3.0.1")}
        if any(c.big for _, c in plan):
            files["big"] = os.path.join(workdir, "big.hex")
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_hex.py"), "--size", str(BIG_BYTES),
                            "--out", files["big"]], check=True)
            images["big"] = fault_free_image(bins, files["big"], workdir, "127.3.0.2")

        results = []
        lock = threading.Lock()
        t0 = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
            futures = [pool.submit(one_run, k, c, args, bins, files, images, workdir) for k, c in plan]
            for f in concurrent.futures.as_completed(futures):
                r = f.result()
                with lock:
                    results.append(r)
                    if r["verdict"] in ("succeeded falsely", "broken"):
                        print(f"soak: run {r['k']} (seed {r['seed']}, {r['cell'].mix}, {r['cell'].late}, "
                              f"{r['cell'].mode()}, {'256 KiB' if r['cell'].big else 'blink'}): "
                              f"{r['verdict']} {r['step']}", file=sys.stderr, flush=True)
                    if len(results) % 50 == 0:
                        print(f"soak: {len(results)}/{args.runs} done, {time.monotonic() - t0:.0f} s",
                              file=sys.stderr, flush=True)
        wall = time.monotonic() - t0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    for line in table(results) + [""] + summary_lines(results, wall):
        print(line)
    if args.json:
        with open(args.json, "w") as f:
            for r in sorted(results, key=lambda r: r["k"]):
                c = r["cell"]
                f.write(json.dumps({"run": r["k"], "seed": r["seed"], "mix": c.mix, "late": c.late,
                                    "pacing": c.pacing, "retries": c.retries, "big": c.big,
                                    "verdict": r["verdict"], "step": r["step"], "failed_steps": r["failed"],
                                    "seconds": round(r["seconds"], 2)}) + "\n")
    bad = sum(r["verdict"] in ("succeeded falsely", "broken") for r in results)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
