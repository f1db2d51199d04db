#!/usr/bin/env python3
"""Writes an Intel HEX firmware file of pseudo-random data.

The same arguments always give the same bytes. Data records never cross a
64 KiB boundary; a type 04 (extended linear address) record comes before the
first data record and again whenever the upper 16 bits of the address change.
The file ends with the end-of-file record :00000001FF.

Examples:
  make_hex.py --size 262144 --base 0x1D000000 --seed 1 --eol crlf --out app.hex
  make_hex.py --size 10485760 --out bench/out/image10m.hex
"""

import argparse
import random
import sys


def int_auto(text):
    """Accepts decimal or 0x-prefixed numbers."""
    return int(text, 0)


def record(rtype, addr16, payload):
    body = bytes((len(payload), (addr16 >> 8) & 0xFF, addr16 & 0xFF, rtype)) + payload
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + format(checksum, "02X")


def hex_lines(size, per_record, base, seed):
    data = random.Random(seed).randbytes(size) if size else b""
    upper = None
    pos = 0
    while pos < size:
        addr = base + pos
        if addr >> 16 != upper:
            upper = addr >> 16
            yield record(0x04, 0, bytes(((upper >> 8) & 0xFF, upper & 0xFF)))
        room = 0x10000 - (addr & 0xFFFF)
        n = min(per_record, size - pos, room)
        yield record(0x00, addr & 0xFFFF, data[pos:pos + n])
        pos += n
    yield ":00000001FF"


def main(argv=None):
    p = argparse.ArgumentParser(description="Generate a deterministic Intel HEX file.")
    p.add_argument("--size", type=int_auto, default=4096, help="image bytes (default 4096)")
    p.add_argument("--record", type=int_auto, default=16, help="data bytes per record, 1..255 (default 16)")
    p.add_argument("--base", type=int_auto, default=0x1D000000, help="physical start address (default 0x1D000000)")
    p.add_argument("--seed", type=int_auto, default=1, help="seed of the pseudo-random data (default 1)")
    p.add_argument("--eol", choices=("lf", "crlf"), default="lf", help="line end (default lf)")
    p.add_argument("--out", help="output file (default: standard output)")
    a = p.parse_args(argv)

    if a.size < 0:
        p.error("--size must not be negative")
    if not 1 <= a.record <= 255:
        p.error("--record must lie in 1..255")
    if a.base < 0 or a.base + a.size > 1 << 32:
        p.error("--base and --size must stay within 32-bit addresses")

    eol = "\r\n" if a.eol == "crlf" else "\n"
    text = eol.join(hex_lines(a.size, a.record, a.base, a.seed)) + eol
    raw = text.encode("ascii")
    if a.out:
        with open(a.out, "wb") as f:
            f.write(raw)
    else:
        sys.stdout.buffer.write(raw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
