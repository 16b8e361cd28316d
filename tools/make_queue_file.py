#!/usr/bin/env python3
"""Writes a vesk queue file with one frame per PAYLOAD, and with --pos a position file."""
import argparse
import os
import struct


def varint(n):
    n &= (1 << 64) - 1  # a negative number takes ten bytes
    out = b""
    while n >= 0x80:
        out, n = out + bytes([n & 0x7F | 0x80]), n >> 7
    return out + bytes([n])


cli = argparse.ArgumentParser(description=__doc__)
cli.add_argument("file", nargs="?", help="the queue file to write, named SRC.DEST.METHOD.X.log")
cli.add_argument("payload", nargs="*", help="a message (bytes as the shell passes them)")
cli.add_argument("--header-version", type=int, default=1)
cli.add_argument("--max-count", type=int, default=1000)
cli.add_argument("--created", type=int, default=1704067200, help="seconds (2024-01-01T00:00:00Z)")
cli.add_argument("--outdate", type=int, default=1704153600, help="seconds (a day later)")
cli.add_argument("--pos", nargs=3, metavar=("POSFILE", "OFFSET", "COUNT"))
a = cli.parse_args()
if a.file:
    fields = [(1, a.header_version), (10, a.max_count), (20, a.created), (21, a.outdate)]
    header = b"".join(varint(n << 3) + varint(v) for n, v in fields if v)  # wire type 0
    with open(a.file, "wb") as f:
        f.write(struct.pack(">i", len(header)) + header)
        for p in map(os.fsencode, a.payload):
            f.write(b"~" + struct.pack(">I", len(p)) + b"~" + p)
if a.pos:
    with open(a.pos[0], "wb") as f:
        f.write(struct.pack(">qI", int(a.pos[1]), int(a.pos[2])))
