#!/usr/bin/env python3
"""Writes the sample queue file samples/orders.billing.charge.0001.log.

Run from the repository's root: python3 tools/make_sample.py
"""
import json
import struct


def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def field(number, value):
    return varint(number << 3) + varint(value) if value else b""


def header(version, max_count, created, outdate):
    body = field(1, version) + field(10, max_count) + field(20, created) + field(21, outdate)
    return struct.pack(">i", len(body)) + body


def frame(payload):
    return b"~" + struct.pack(">I", len(payload)) + b"~" + payload


payloads = [
    b'{"event":"charge.created","id":"ch_1001","amount":1250,"currency":"EUR",'
    b'"customer":{"name":"Zo\xc3\xab M\xc3\xbcller","tier":"gold"},"tags":["web","promo"],"ok":true}',
    b'[1, 2.50, -0, 1e21, "a<b & c"]',
    b"plain text: not JSON at all",
    b"",
    b'{"event":"charge.refunded","id":"ch_1001","amount":-1250.0,"reason":null,"meta":{}}',
]

with open("samples/orders.billing.charge.0001.log", "wb") as f:
    # Created 2024-01-01T00:00:00Z, outdated a day later.
    f.write(header(1, 1000, 1704067200, 1704153600))
    for p in payloads:
        f.write(frame(p))
