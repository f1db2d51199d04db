#!/usr/bin/env python3
"""Times the verify's local work on a HEX file that covers the full 10 MiB
flash image, against srec_cat computing the same CRC-16 from the same file.

  bench/verify/bench_verify.py [--build-dir DIR] [--runs N] [--out DIR]

Ours, in one process (bench_verify FILE): the image build with its CRC
(BuildFlashImage) timed 10 times, the CRC of the range alone 10 times, and
read + build + CRC (a fresh THEXEditer each time) 5 times. Then N times each,
taking turns, the whole process from file to CRC: `bench_verify FILE --once`
and srec_cat filling the range with 0xFF and appending a CRC-16/XMODEM of it.
Both CRCs must agree.

Needs: bench_verify in DIR/bin, srec_cat (srecord), python3.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402

ROOT = benchlib.ROOT

IMAGE_BYTES = 10 * 1024 * 1024
BASE = 0x1D000000  # physical; the image's view of it is 0x9D000000
END = BASE + IMAGE_BYTES


def srec_cat_argv(hex_file):
    # Fill the holes of the range with 0xFF (the image's erased value), keep the
    # range only, put its CRC-16/XMODEM (augmented, seed 0: the same CRC)
    # big-endian right behind it, then keep just those two bytes.
    return ["srec_cat", hex_file, "-Intel",
            "-fill", "0xFF", hex(BASE), hex(END),
            "-crop", hex(BASE), hex(END),
            "-CRC16_Big_Endian", hex(END), "-XMODEM",
            "-crop", hex(END), hex(END + 2),
            "-o", "-", "-HEX_Dump"]


def parse_keys(text):
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            out[parts[0]] = parts[1:]
    return out


def timed(argv):
    t0 = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    t1 = time.perf_counter()
    if r.returncode != 0:
        raise SystemExit(f"bench_verify: {' '.join(argv)} failed:\n{r.stderr}")
    return t1 - t0, r.stdout


def main():
    args, build = benchlib.parse_args("verify", __doc__.split("\n\n")[0])
    (ours,) = benchlib.programs("bench_verify", build, "bench_verify")
    if subprocess.run(["sh", "-c", "command -v srec_cat"], stdout=subprocess.DEVNULL).returncode != 0:
        raise SystemExit("bench_verify: srec_cat not found (apt-get install srecord)")

    os.makedirs(args.out, exist_ok=True)
    hex_file = os.path.join(args.out, "image10m.hex")
    if not os.path.exists(hex_file):
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_hex.py"), "--size", str(IMAGE_BYTES),
                        "--record", "16", "--base", hex(BASE), "--seed", "1", "--eol", "crlf", "--out", hex_file],
                       check=True)
    size = os.path.getsize(hex_file)
    with open(hex_file, "rb") as f:  # into the page cache for both
        while f.read(1 << 20):
            pass
    print(f"file {hex_file}: {size} bytes", flush=True)

    _, text = timed([ours, hex_file])
    with open(os.path.join(args.out, "inprocess.txt"), "w") as f:
        f.write(text)
    inproc = parse_keys(text)
    crc_ours = int(inproc["crc"][0], 16)
    if inproc["start"][0] != "0x9D000000" or int(inproc["size"][0]) != IMAGE_BYTES:
        raise SystemExit(f"bench_verify: unexpected range {inproc['start']} {inproc['size']}")

    times = {"ours": [], "srec_cat": []}
    for run in range(1, args.runs + 1):
        seconds, text = timed([ours, hex_file, "--once"])
        got = int(parse_keys(text)["crc"][0], 16)
        if got != crc_ours:
            raise SystemExit(f"bench_verify: --once gave CRC 0x{got:04X}, expected 0x{crc_ours:04X}")
        times["ours"].append(seconds)
        seconds, text = timed(srec_cat_argv(hex_file))
        # "1DA00000: 58 79   #Xy"
        fields = text.split()
        crc_srec = int(fields[1] + fields[2], 16)
        if crc_srec != crc_ours:
            raise SystemExit(f"bench_verify: srec_cat's CRC 0x{crc_srec:04X} differs from ours 0x{crc_ours:04X}")
        times["srec_cat"].append(seconds)
        print(f"run {run}/{args.runs}: bench_verify --once {times['ours'][-1]:.3f} s, "
              f"srec_cat {times['srec_cat'][-1]:.3f} s", flush=True)

    build_ms = float(inproc["build_ms_median"][0])
    crc_ms = float(inproc["crc_ms_median"][0])
    read_build_ms = float(inproc["read_build_ms_median"][0])
    ours_s = statistics.median(times["ours"])
    srec_s = statistics.median(times["srec_cat"])
    mib = IMAGE_BYTES / (1 << 20)
    lines = [
        f"verify: {int(inproc['lines'][0])} lines ({size / 1e6:.1f} MB), range 0x9D000000 + {IMAGE_BYTES}, "
        f"CRC-16 0x{crc_ours:04X} (srec_cat: the same); medians",
        f"  {'BuildFlashImage (fill, lay lines, CRC), in process':58s} {build_ms:8.1f} ms",
        f"  {'  of which the CRC of the range alone':58s} {crc_ms:8.1f} ms  {mib / (crc_ms / 1e3):6.1f} MiB/s",
        f"  {'read + BuildFlashImage, in process':58s} {read_build_ms:8.1f} ms",
        f"  {'bench_verify --once, whole process (file to CRC)':58s} {ours_s * 1e3:8.1f} ms  "
        f"({min(times['ours']) * 1e3:.0f}..{max(times['ours']) * 1e3:.0f})",
        f"  {'srec_cat, whole process (file to CRC, peer)':58s} {srec_s * 1e3:8.1f} ms  "
        f"({min(times['srec_cat']) * 1e3:.0f}..{max(times['srec_cat']) * 1e3:.0f})",
        f"  time ratios against srec_cat: whole process {ours_s / srec_s:.2f}, read + build in process "
        f"{read_build_ms / 1e3 / srec_s:.2f}, build + CRC alone {build_ms / 1e3 / srec_s:.3f}",
    ]
    benchlib.write_summary(args.out, lines)
    with open(os.path.join(args.out, "times.txt"), "w") as f:
        for k, v in times.items():
            f.write(k + " " + " ".join(f"{x:.4f}" for x in v) + "\n")


if __name__ == "__main__":
    main()
