#!/usr/bin/env python3
"""Times `bootload info` on a HEX file of a full 10 MiB flash image against the
srec tools, whole processes, and reports peak memory per line.

  bench/info/bench_info.py [--build-dir DIR] [--runs N] [--out DIR]

The file: 10 MiB at 0x9D000000 in 16-byte records, CR LF (scripts/make_hex.py).
N times each, taking turns:
  - `bootload info FILE`: read, flash image, its CRC-16 and crc2;
  - `srec_info FILE -intel`: the reading peer;
  - `srec_cat FILE -intel -crop 0x9D000000 0x9DA00000 -fill 0xFF 0x9D000000
    0x9DA00000 -crc16-b-e 0x9DA00000 -xmodem -o /dev/null -binary`: the
    image-and-CRC peer;
  - `bootload info` on a 2 KiB firmware, for the process's own memory and
    the fixed cost, and `bootload --help`, the cost of the process alone.
Medians of wall time and peak resident memory (/usr/bin/time). Memory per
line of ours: beyond the 2 KiB file's run (a file in address order gets its
range and CRC from the lines, with no image; the line store is what counts). The CRC-16 of the 10 MiB range alone
comes from bench_verify (in process), set against srec_cat's whole run.

Needs: bootload and bench_verify in DIR/bin, srec_info and srec_cat (srecord), /usr/bin/time.
"""

import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402

IMAGE_BYTES = 10 * 1024 * 1024
BASE = 0x9D000000
END = BASE + IMAGE_BYTES


def main():
    args, build = benchlib.parse_args("info", __doc__.split("\n\n")[0])
    bootload, bench_verify = benchlib.programs("bench_info", build, "bootload", "bench_verify")
    for tool in ("srec_info", "srec_cat"):
        if shutil.which(tool) is None:
            raise SystemExit(f"bench_info: {tool} not found (apt-get install srecord)")
    os.makedirs(args.out, exist_ok=True)
    big = benchlib.make_hex(os.path.join(args.out, "full10m.hex"), IMAGE_BYTES, BASE)
    tiny = benchlib.make_hex(os.path.join(args.out, "small2k.hex"), 2048, BASE)
    size = os.path.getsize(big)
    scratch = os.path.join(args.out, "time.txt")
    if not os.access("/usr/bin/time", os.X_OK):
        raise SystemExit("bench_info: /usr/bin/time not found (apt-get install time)")

    _, _, text = benchlib.run_with_peak([bootload, "info", big], scratch)
    info = dict(line.split(": ", 1) for line in text.splitlines())
    lines = int(info["lines"])
    if info["start"] != "0x9D000000" or int(info["size"]) != IMAGE_BYTES:
        raise SystemExit(f"bench_info: unexpected range {info}")

    argvs = {
        "ours": [bootload, "info", big],
        "srec_info": ["srec_info", big, "-intel"],
        "srec_cat": ["srec_cat", big, "-intel", "-crop", hex(BASE), hex(END), "-fill", "0xFF", hex(BASE), hex(END),
                     "-crc16-b-e", hex(END), "-xmodem", "-o", "/dev/null", "-binary"],
        "ours_small": [bootload, "info", tiny],
        "help": [bootload, "--help"],
    }
    seconds = {k: [] for k in argvs}
    peak = {k: [] for k in argvs}
    for run in range(1, args.runs + 1):
        for key, argv in argvs.items():
            s, kib, _ = benchlib.run_with_peak(argv, scratch)
            seconds[key].append(s)
            peak[key].append(kib)
        print(f"run {run}/{args.runs}: " + ", ".join(f"{k} {seconds[k][-1] * 1e3:.0f} ms {peak[k][-1] / 1024:.1f} MiB"
                                                   for k in argvs), flush=True)

    r = subprocess.run([bench_verify, big, "--runs", "10", "--read-runs", "1"], stdout=subprocess.PIPE, text=True,
                       check=True)
    inproc = dict(line.split(None, 1) for line in r.stdout.splitlines() if " " in line)
    crc_ms = float(inproc["crc_ms_median"])

    med = {k: statistics.median(v) for k, v in seconds.items()}
    kib = {k: statistics.median(v) for k, v in peak.items()}
    per_line = (kib["ours"] - kib["ours_small"]) * 1024 / lines
    out = [
        f"info: {os.path.basename(big)}, {size / 1e6:.1f} MB, {lines} lines, 10 MiB at 0x9D000000; "
        f"{args.runs} runs, medians of whole processes",
        f"  {'':44s} {'wall':>9s} {'peak RSS':>10s} {'bytes/line':>10s}",
        f"  {'bootload info':44s} {med['ours'] * 1e3:6.1f} ms {kib['ours'] / 1024:6.1f} MiB "
        f"{per_line:10.1f}  (beyond the 2 KiB file's run)",
        f"  {'bootload info, 2 KiB firmware':44s} {med['ours_small'] * 1e3:6.1f} ms {kib['ours_small'] / 1024:6.1f} MiB",
        f"  {'bootload --help':44s} {med['help'] * 1e3:6.1f} ms {kib['help'] / 1024:6.1f} MiB",
        f"  {'srec_info FILE -intel':44s} {med['srec_info'] * 1e3:6.1f} ms {kib['srec_info'] / 1024:6.1f} MiB "
        f"{kib['srec_info'] * 1024 / lines:10.1f}",
        f"  {'srec_cat crop, fill, CRC-16 (image peer)':44s} {med['srec_cat'] * 1e3:6.1f} ms "
        f"{kib['srec_cat'] / 1024:6.1f} MiB {kib['srec_cat'] * 1024 / lines:10.1f}",
        f"  srec_info / bootload info: {med['srec_info'] / med['ours']:.1f}x (target >= 10); "
        f"srec_cat / bootload info: {med['srec_cat'] / med['ours']:.1f}x (target >= 20)",
        f"  info of 2 KiB / --help: {med['ours_small'] / med['help']:.2f} (target <= 1.5)",
        f"  bootload info memory per line beyond the 2 KiB file's peak: {per_line:.1f} bytes (target <= 40)",
        f"  CRC-16 of the 10 MiB range in process: {crc_ms:.2f} ms = {crc_ms / 1e3 / med['srec_cat'] * 100:.2f} % of "
        f"srec_cat's run (target < 2 %)",
    ]
    benchlib.write_summary(args.out, out)


if __name__ == "__main__":
    main()
