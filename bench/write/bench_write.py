#!/usr/bin/env python3
"""Times `bootload write` of a 512 KiB firmware against bootload-sim, in the
window's pacing and with --fast, against the stop-and-wait floor (bench_floor:
the same exchanges between two minimal processes) and a TFTP put of the same
number of payload bytes on loopback as the nearest stop-and-wait peer.

  bench/write/bench_write.py [--build-dir DIR] [--runs N] [--out DIR]

First one `bootload --fast write` to `bench_floor serve --record` gives the
sizes of the write's datagrams. Each run, in turn: erase + write (paced),
erase + write (--fast), the floor (`bench_floor send` of those sizes to
`bench_floor serve`, both blocking, a whole process), TFTP put;
every write is followed by an untimed `bootload verify` against the
simulator, so a write that lost data cannot pass as a fast one. Times are of
the whole process (start, HEX load, all packets), wall clock, median of N.

Floor of the paced write: every packet costs a 1 ms pause before it and at
least one 2 ms pause while its acknowledgement is awaited, 3 ms per packet.
Each run also measures what those two pauses really cost on this machine at
that moment (bench_pause), and the fixed cost of a process of either kind:
`bootload --fast version` (start, bind, one exchange) and a TFTP put of a
one-block file.

Needs: bootload, bootload-sim, bench_floor and bench_pause in DIR/bin, python3, in.tftpd
(tftpd-hpa), tftp (tftp-hpa). in.tftpd needs root to drop its privileges to
--user (this script passes the caller's own name): it is started directly
when the script runs as root, else through `sudo -n`. Everything listens on
127.0.0.201-202 only. Run it in a private network namespace (tools/netns-run):
in.tftpd resolves its address only where the system has an IPv4 address
besides 127.0.0.1, so where loopback is all there is the script adds
127.0.0.201/32 to lo.
"""

import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402

ROOT = benchlib.ROOT

SIM_BIND = "127.0.0.202"
FLOOR_BIND = "127.0.0.203"
TFTP_ADDR = "127.0.0.201"
TFTP_PORT = 6969
FIRMWARE_BYTES = 512 * 1024
RECORD = 16
BASE = 0x1D000000

# The packing of the write: up to 17 lines a packet; a further line only while
# the payload (code and flag byte included) stays below 500 bytes.
MAX_LINES = 17
PAYLOAD_LIMIT = 500


def hex_line_lengths(path):
    """Raw bytes of every line (count + address + type + data + checksum)."""
    lengths = []
    with open(path, "r", encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            lengths.append(len(bytes.fromhex(line[1:])))
    return lengths


def packets_of(lengths):
    packets = 0
    i = 0
    while i < len(lengths):
        size = 2 + lengths[i]
        i += 1
        taken = 1
        while taken < MAX_LINES and i < len(lengths) and size + lengths[i] < PAYLOAD_LIMIT:
            size += lengths[i]
            i += 1
            taken += 1
        packets += 1
    return packets


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def median(values):
    return statistics.median(values)


class Process:
    """A background process that this script started and stops again."""

    def __init__(self, argv, **kw):
        self.argv = argv
        self.proc = subprocess.Popen(argv, **kw)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_listening(argv):
    """Starts a peer that prints "listening on ADDR:PORT" first: (process, address, port)."""
    peer = Process(argv, stdout=subprocess.PIPE, text=True)
    line = peer.proc.stdout.readline().strip()
    if not line.startswith("listening on "):
        peer.stop()
        raise SystemExit(f"bench_write: {os.path.basename(argv[0])} did not start: {line!r}")
    host, port = line[len("listening on "):].rsplit(":", 1)
    return peer, host, int(port)


def start_sim(sim_bin):
    return start_listening([sim_bin, "--bind", SIM_BIND, "--port", "0"])


def record_sizes(bootload, floor_bin, firmware, sizes_file):
    """The datagram sizes of one `bootload --fast write`, as bench_floor receives them."""
    recorder, host, port = start_listening([floor_bin, "serve", FLOOR_BIND, "--record", sizes_file])
    try:
        r = subprocess.run([bootload, "--ip", host, "--port", str(port), "--bind", "127.0.0.1", "--local-port", "0",
                            "--fast", "write", firmware], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise SystemExit(f"bench_write: write to the floor's recorder failed:\n{r.stdout}")
    finally:
        recorder.stop()
    with open(sizes_file) as f:
        return [int(line) for line in f if line.strip()]


def ensure_tftp_address():
    """in.tftpd resolves its bind address with AI_ADDRCONFIG, which ignores 127.0.0.1: in a namespace that
    has nothing else, give lo the server's address as well."""
    r = subprocess.run(["ip", "-4", "-o", "addr", "show"], stdout=subprocess.PIPE, text=True)
    addresses = [f.split("/")[0] for line in r.stdout.splitlines() for f in line.split()[3:4]]
    if r.returncode == 0 and all(a == "127.0.0.1" for a in addresses):
        subprocess.run(["ip", "addr", "add", f"{TFTP_ADDR}/32", "dev", "lo"], check=True)


def timed(argv, **kw):
    t0 = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    t1 = time.perf_counter()
    return t1 - t0, r


def main():
    args, build = benchlib.parse_args("write", __doc__.split("\n\n")[0])
    bootload, sim_bin, pause_bin, floor_bin = benchlib.programs("bench_write", build, "bootload", "bootload-sim",
                                                                "bench_pause", "bench_floor")
    tftpd = shutil.which("in.tftpd") or "/usr/sbin/in.tftpd"
    tftp = shutil.which("tftp")
    if not os.access(tftpd, os.X_OK) or tftp is None:
        raise SystemExit("bench_write: needs in.tftpd and tftp (apt-get install tftpd-hpa tftp-hpa)")

    os.makedirs(args.out, exist_ok=True)
    firmware = os.path.join(args.out, "fw512k.hex")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_hex.py"), "--size", str(FIRMWARE_BYTES),
                    "--record", str(RECORD), "--base", hex(BASE), "--seed", "1", "--out", firmware], check=True)
    lengths = hex_line_lengths(firmware)
    payload_bytes = sum(lengths)
    packets = packets_of(lengths)

    # The TFTP peer puts a file of exactly the bytes our write carries as payload.
    tftp_root = os.path.join(args.out, "tftp")
    os.makedirs(tftp_root, exist_ok=True)
    os.chmod(tftp_root, 0o777)  # the server writes there as --user
    payload = os.path.join(args.out, "payload.bin")
    small = os.path.join(args.out, "small.bin")
    data = random.Random(1).randbytes(payload_bytes)
    with open(payload, "wb") as f:
        f.write(data)
    with open(small, "wb") as f:
        f.write(data[:100])
    got = os.path.join(tftp_root, "payload.bin")
    tftp_blocks = payload_bytes // 512 + 1

    print(f"firmware {firmware}: {len(lengths)} lines, {payload_bytes} raw line bytes, {packets} program packets; "
          f"TFTP: {payload_bytes} bytes in {tftp_blocks} blocks of 512", flush=True)

    # A hiccup of the machine longer than --fast's shortest timeout sends a packet twice: record again.
    for _ in range(5):
        sizes = record_sizes(bootload, floor_bin, firmware, os.path.join(args.out, "datagrams.txt"))
        if len(sizes) == packets:
            break
        print(f"floor: the recorded write sent {len(sizes)} datagrams for {packets} packets; recording again",
              flush=True)
    if len(sizes) != packets:
        raise SystemExit(f"bench_write: the write sent {len(sizes)} datagrams, {packets} packets expected")
    print(f"floor: {len(sizes)} exchanges, requests of {min(sizes)}..{max(sizes)} bytes "
          f"({sum(sizes)} in all) as the write sends them", flush=True)

    user = subprocess.run(["id", "-un"], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    sim, host, port = start_sim(sim_bin)
    as_root = [] if os.geteuid() == 0 else ["sudo", "-n"]
    common = [bootload, "--ip", host, "--port", str(port), "--bind", "127.0.0.1", "--local-port", "0"]
    times = {"paced": [], "fast": [], "floor": [], "tftp": [], "start_ours": [], "start_tftp": []}
    pause_pairs = []  # per run: mean ms of a Sleep(1) + Sleep(2) pair
    tftpd_proc = None
    floor_proc = None
    try:
        floor_proc, floor_host, floor_port = start_listening([floor_bin, "serve", FLOOR_BIND])
        ensure_tftp_address()
        tftpd_proc = Process(as_root + [tftpd, "--foreground", "--address", f"{TFTP_ADDR}:{TFTP_PORT}", "--secure",
                                        "--create", "--user", user, tftp_root],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # tftpd binds in the background
        if tftpd_proc.proc.poll() is not None:
            raise SystemExit("bench_write: in.tftpd did not start (it needs root: run as root or with "
                             "passwordless sudo)")
        for run in range(1, args.runs + 1):
            for mode in ("paced", "fast"):
                flags = ["--fast"] if mode == "fast" else []
                r = subprocess.run(common + flags + ["erase"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True)
                if r.returncode != 0:
                    raise SystemExit(f"bench_write: erase failed:\n{r.stdout}")
                seconds, r = timed(common + flags + ["write", firmware])
                if r.returncode != 0:
                    raise SystemExit(f"bench_write: {mode} write failed:\n{r.stdout}")
                v = subprocess.run(common + ["--fast", "verify", firmware], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
                if v.returncode != 0:
                    raise SystemExit(f"bench_write: verify after the {mode} write failed:\n{v.stdout}")
                times[mode].append(seconds)
            seconds, r = timed([floor_bin, "send", os.path.join(args.out, "datagrams.txt"), floor_host,
                                str(floor_port)])
            if r.returncode != 0:
                raise SystemExit(f"bench_write: the floor failed:\n{r.stdout}")
            times["floor"].append(seconds)
            for name in ("payload.bin", "small.bin"):
                if os.path.exists(os.path.join(tftp_root, name)):
                    os.remove(os.path.join(tftp_root, name))
            seconds, r = timed([tftp, TFTP_ADDR, str(TFTP_PORT), "-m", "binary", "-c", "put", payload, "payload.bin"])
            if r.returncode != 0 or read_file(got) != data:
                raise SystemExit(f"bench_write: TFTP transfer failed:\n{r.stdout}")
            times["tftp"].append(seconds)
            seconds, r = timed(common + ["--fast", "version"])
            if r.returncode != 0:
                raise SystemExit(f"bench_write: version failed:\n{r.stdout}")
            times["start_ours"].append(seconds)
            seconds, r = timed([tftp, TFTP_ADDR, str(TFTP_PORT), "-m", "binary", "-c", "put", small, "small.bin"])
            if r.returncode != 0:
                raise SystemExit(f"bench_write: TFTP transfer failed:\n{r.stdout}")
            times["start_tftp"].append(seconds)
            r = subprocess.run([pause_bin, "500"], stdout=subprocess.PIPE, text=True, check=True)
            fields = dict(line.split() for line in r.stdout.splitlines())
            pause_pairs.append(float(fields["pair_mean_ms"]))
            print(f"run {run}/{args.runs}: paced {times['paced'][-1]:.3f} s, fast {times['fast'][-1]:.3f} s, "
                  f"floor {times['floor'][-1]:.3f} s, tftp {times['tftp'][-1]:.3f} s; pauses 1+2 ms take {pause_pairs[-1]:.3f} ms", flush=True)
    finally:
        if tftpd_proc is not None:
            tftpd_proc.stop()
        if floor_proc is not None:
            floor_proc.stop()
        sim.stop()

    med = {k: median(v) for k, v in times.items()}
    floor = packets * 0.003
    pause_ms = statistics.mean(pause_pairs)
    pause_floor = packets * pause_ms / 1e3
    lines = [
        f"write: {FIRMWARE_BYTES // 1024} KiB firmware, {len(lengths)} lines, {payload_bytes} payload bytes, "
        f"{packets} packets; bootload-sim on {SIM_BIND}; {args.runs} runs, medians (whole process, wall clock)",
        f"  {'':36s} {'total':>9s} {'datagrams/s':>11s} {'per datagram':>12s} {'min..max':>15s}",
    ]
    for key, caption, n in (("paced", "bootload write (window's pacing)", packets),
                            ("fast", "bootload --fast write", packets),
                            ("floor", "stop-and-wait floor (bench_floor)", packets),
                            ("tftp", "tftp put, same bytes (peer)", tftp_blocks)):
        lo, hi = min(times[key]), max(times[key])
        lines.append(f"  {caption:36s} {med[key]:7.3f} s {n / med[key]:11.0f} {med[key] / n * 1e3:9.3f} ms "
                     f"{lo:6.3f}..{hi:6.3f} s")
    for key, caption in (("start_ours", "bootload --fast version (fixed cost)"),
                         ("start_tftp", "tftp put, one block (fixed cost)")):
        lo, hi = min(times[key]), max(times[key])
        lines.append(f"  {caption:36s} {med[key]:7.3f} s {'':11s} {'':12s} {lo:6.3f}..{hi:6.3f} s")
    net_fast = (med["fast"] - med["start_ours"]) / max(1, packets - 1)
    net_tftp = (med["tftp"] - med["start_tftp"]) / max(1, tftp_blocks - 1)
    lines += [
        f"  paced / floor ({packets} packets x 3 ms = {floor:.3f} s): {med['paced'] / floor:.3f} (target <= 1.05)",
        f"  paced / pauses as this machine delivered them ({pause_ms:.3f} ms per 1+2 ms pair, "
        f"{pause_floor:.3f} s): {med['paced'] / pause_floor:.3f}",
        f"  fast / floor: {med['fast'] / med['floor']:.2f} (target <= 1.3); fast / tftp: "
        f"{med['fast'] / med['tftp']:.2f}; paced / fast {med['paced'] / med['fast']:.1f}",
        f"  per datagram, fixed costs taken off: fast {net_fast * 1e6:.0f} us, tftp {net_tftp * 1e6:.0f} us, "
        f"ratio {net_fast / net_tftp:.2f}",
    ]
    benchlib.write_summary(args.out, lines)
    with open(os.path.join(args.out, "times.json"), "w") as f:
        json.dump({"packets": packets, "payload_bytes": payload_bytes, "tftp_blocks": tftp_blocks,
                   "seconds": times, "pause_pair_mean_ms": pause_pairs}, f, indent=1)


if __name__ == "__main__":
    main()
