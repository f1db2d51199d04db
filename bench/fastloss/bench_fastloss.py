#!/usr/bin/env python3
"""Times `bootload --fast update` of a 256 KiB firmware against bootload-sim
when requests are lost and answers are jittered, and checks every run's
flash against the file.

  tools/netns-run [env MIXED=N] bench/fastloss/bench_fastloss.py [--build-dir DIR] [--runs N] [--out DIR]

Each of N rounds updates one fresh simulator per case, in turn, so the cases
share the machine's state of the moment; times are of the whole `bootload`
process (start, HEX load, version, erase, write, verify, run), wall clock,
medians of N. The cases: no loss; 1 % and 5 % of requests lost; every answer
held back 5 ms +- 2 ms (evenly drawn), without loss and with 1 % lost. Then
MIXED updates (default 40) against a controller that also loses answers,
sends answers twice, answers late (40 ms, long after --fast has sent the
packet again) and corrupts some, each with `--retries 0`, to count how often
a late or repeated answer makes an update fail and at which step.

After every update the simulator's flash dump is compared with the image the
file makes (a run without faults gives it): an update that reports success
with another flash is a false success, and the script fails when it meets
one. Everything talks on 127.0.0.203; run it in a private network namespace.
"""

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

SIM_BIND = "127.0.0.203"
FIRMWARE_BYTES = 256 * 1024
BASE = 0x1D000000
DELAY = ["--answer-delay", "5", "--jitter", "2"]
CASES = [
    ("clean", "no loss", []),
    ("drop1", "1 % of requests lost", ["--drop", "0.01"]),
    ("drop5", "5 % of requests lost", ["--drop", "0.05"]),
    ("delay", "answers 5 +- 2 ms", DELAY),
    ("delay_drop1", "answers 5 +- 2 ms, 1 % lost", DELAY + ["--drop", "0.01"]),
]
MIXED = ["--drop", "0.02", "--drop-answer", "0.01", "--dup", "0.03", "--delay", "0.02", "--delay-ms", "40",
         "--corrupt", "0.01", "--answer-delay", "1", "--jitter", "1"]
# (case, target ratio, against case)
TARGETS = [("drop1", 1.5, "clean"), ("drop5", 3.0, "clean"), ("delay_drop1", 1.5, "delay")]


def update(bootload, sim_bin, firmware, faults, seed, retries, scratch):
    """One update against a fresh simulator: (seconds, ok, failed step, flash bytes, resends)."""
    dump = os.path.join(scratch, "flash.bin")
    log = os.path.join(scratch, "update.log")
    for path in (dump, log):
        if os.path.exists(path):
            os.remove(path)
    with benchlib.simulator("bench_fastloss", sim_bin, SIM_BIND, seed, dump, faults) as (host, port):
        argv = [bootload, "--ip", host, "--port", port, "--bind", "127.0.0.1", "--local-port", "0", "--fast",
                "--json", "--log", log, "--retries", str(retries), "update", firmware]
        t0 = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        seconds = time.perf_counter() - t0
    events = [json.loads(x) for x in r.stdout.splitlines() if x.startswith("{")]
    summary = events[-1]["controllers"][0]
    with open(log, encoding="utf-8", errors="replace") as f:
        resends = sum(1 for x in f if "Try Again!" in x)
    with open(dump, "rb") as f:
        flash = f.read()
    if summary["ok"] != (r.returncode == 0):
        raise SystemExit(f"bench_fastloss: exit code {r.returncode} but the summary says ok={summary['ok']}")
    retried = sum(1 for e in events if e.get("event") == "retry")
    return seconds, summary["ok"], summary["step"], flash, resends, retried


def main():
    args, build = benchlib.parse_args("fastloss", __doc__.split("\n\n")[0])
    bootload, sim_bin = benchlib.programs("bench_fastloss", build, "bootload", "bootload-sim")
    mixed_runs = int(os.environ.get("MIXED", "40"))
    os.makedirs(args.out, exist_ok=True)
    firmware = benchlib.make_hex(os.path.join(args.out, "fw256k.hex"), FIRMWARE_BYTES, BASE)
    scratch = tempfile.mkdtemp(prefix="fastloss-", dir=args.out)

    _, ok, _, image, _, _ = update(bootload, sim_bin, firmware, [], 1, 0, scratch)
    if not ok:
        raise SystemExit("bench_fastloss: the update without faults failed")

    false_successes = 0
    times = collections.defaultdict(list)
    resends = collections.defaultdict(list)
    retried = collections.Counter()  # updates started again (--retries) after a failed step
    for run in range(1, args.runs + 1):
        row = []
        for key, _, faults in CASES:
            seconds, ok, step, flash, n, again = update(bootload, sim_bin, firmware, faults, 100 + run, 3, scratch)
            if ok and flash != image:
                false_successes += 1
            if not ok:
                raise SystemExit(f"bench_fastloss: {key} run {run} failed at {step} after 3 retries")
            times[key].append(seconds)
            resends[key].append(n)
            retried[key] += again
            row.append(f"{key} {seconds:.3f} s ({n} resent{f', {again} retried' if again else ''})")
        print(f"run {run}/{args.runs}: " + ", ".join(row), flush=True)

    outcomes = collections.Counter()
    mixed_times = []
    for run in range(1, mixed_runs + 1):
        seconds, ok, step, flash, _, _ = update(bootload, sim_bin, firmware, MIXED, 1000 + run, 0, scratch)
        if ok and flash != image:
            false_successes += 1
            outcomes["FALSE SUCCESS"] += 1
        else:
            outcomes["ok" if ok else f"failed at {step}"] += 1
        mixed_times.append(seconds)

    med = {k: statistics.median(v) for k, v in times.items()}
    lines = [f"fastloss: --fast update of {FIRMWARE_BYTES // 1024} KiB against bootload-sim on {SIM_BIND}; "
             f"{args.runs} rounds, medians (whole process, wall clock, --retries 3)"]
    for key, caption, _ in CASES:
        lo, hi = min(times[key]), max(times[key])
        lines.append(f"  {caption:30s} {med[key]:7.3f} s  {lo:6.3f}..{hi:6.3f} s  "
                     f"resent (median) {statistics.median(resends[key]):.0f}, started again {retried[key]}")
    for key, target, base in TARGETS:
        ratio = med[key] / med[base]
        lines.append(f"  {key} / {base}: {ratio:.2f} (target <= {target}) {'met' if ratio <= target else 'NOT MET'}")
    if mixed_runs:
        lines.append(f"  mixed faults ({' '.join(MIXED)}), {mixed_runs} updates, --retries 0, median "
                     f"{statistics.median(mixed_times):.3f} s: "
                     + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    lines.append(f"  false successes: {false_successes} (every run's flash compared with the file's image)")
    benchlib.write_summary(args.out, lines)
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))
    os.rmdir(scratch)
    if false_successes:
        raise SystemExit("bench_fastloss: an update reported success with a flash unlike the file")


if __name__ == "__main__":
    main()
