#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small file named for what it holds. Run from anywhere; the
directories are replaced. Inputs that once found a fault live in
fuzz/corpus/<target>/regress-* and are kept.
"""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(v):
    v &= (1 << 64) - 1
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def field(number, value):
    return varint(number << 3) + varint(value) if value else b""


def header(version=1, max_count=1000, created=1704067200, outdate=1704153600):
    return field(1, version) + field(10, max_count) + field(20, created) + field(21, outdate)


def block(h):
    return struct.pack(">i", len(h)) + h


def frame(payload):
    return b"~" + struct.pack(">I", len(payload)) + b"~" + payload


def prefix(length):
    return b"~" + struct.pack(">I", length) + b"~"


SAMPLE = block(header())

JSON = {
    "empty-object": b"{}",
    "empty-array": b"[]",
    "array-of-object": b"[{}]",
    "example": b'{"tags":[],"name":"a<b & c","n":[1,2.50,-0,1e21],"nested":{"z":true,"A":null},"":{}}',
    "bom-and-space": b'\xef\xbb\xbf\n  {"a":1}',
    "two-boms": b'\xef\xbb\xbf\xef\xbb\xbf[1]',
    "broken-bom": b'\xef\xbb{"a":1}',
    "form-feed-first": b'\x0c{}',
    "nbsp-first": b'\xc2\xa0{}',
    "duplicate-key": b'{"a":1,"a":2}',
    "escaped-duplicate-key": b'{"a":1,"\\u0061":[2]}',
    "key-order": b'{"b":0,"B":1,"a":2,"_":3,"":4,"10":5,"9":6}',
    "trailing-whitespace": b'{} \t\r\n',
    "second-value": b'{}{}',
    "trailing-nul": b'[]\x00',
    "trailing-comma": b'[1,]',
    "comment": b'[1/*x*/]',
    "bad-numbers": b'[01]',
    "numbers": b'[0,0.0,0e5,-0,-0.0,1.0,1.50,1E+2,0.000001,0.0000001,9.99e-7,1e-10,5e-324,'
               b'1e-400,-1e-400,0.30000000000000004,123e18,999999999999999868928,1e21,'
               b'999999999999999999999,1e100,9007199254740993,12345678901234567890,'
               b'1.7976931348623158e308,1125899906842624.25]',
    "too-large-number": b'{"a":1e309,"a":1}',
    "long-digits": b'[' + b'1' * 400 + b'.' + b'0' * 300 + b'1e-300]',
    "literals": b'[true,false,null]',
    "bad-literal": b'[True]',
    "escapes": b'["\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001b\\u00e9\\u2028\\u2029<>&\x7f"]',
    "bad-escape": b'["\\\'"]',
    "surrogates": b'["\\ud83d\\ude00","\\ud83d","\\ud83d\\u0041","\\ude00\\ud83d"]',
    "raw-utf8": b'["\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8"]',
    "invalid-utf8": b'["\xff\xe2\x82A\xed\xa0\x80\xc0\x80\xf4\x90\x80\x80"]',
    "short-escape-amp": b'["&"]',
    "short-escape-key": b'{"x>":"<"}',
    "long-escapes": b'["abcdefgh&ijklmnop<qrstuvwx>yz\xe2\x80\xa9abcdefgh\\u2028"]',
    "raw-tab-in-string": b'["a\tb"]',
    "byte-outside-string": b'[1,\xc3\xa9]',
    "nested-100": b'[' * 100 + b']' * 100,
    "nested-objects": b'{"a":' * 40 + b'{}' + b'}' * 40,
    "lone-string": b'"x"',
    "lone-number": b'1',
    "unclosed": b'{"a":[1,2',
    "mixed": b'{"list":[{"k":"v","n":-1.5e-9},[],{}],"s":"\\u00e9 \xc3\xa9"}',
    # Objects large enough that their keys are looked up as they are read.
    "one-key-repeated": b'{' + b','.join(b'"key":' + v for v in
                                         [b'%d' % i for i in range(300)] + [b'true', b'"s"', b'[1]',
                                                                             b'1.50', b'null']) + b'}',
    "repeated-keys": b'{' + b','.join(b'"k%d":%d' % (i % 270, i) for i in range(600)) +
                     b',"\\u006b0":{"x":1,"x":2},"k1":[{"a":1}]}',
    # Recipes for objects of many repeated, near-repeated and colliding keys
    # (json_fuzzer.cc, ManyKeysObject): 0xFE, the head's size, then one byte
    # for each member, its low three bits the kind of key.
    "many-keys-colliding": b'\xfe\xff' + bytes((p << 3) | 4 + (p & 1) for p in range(32)) +
                           bytes((p << 3) | k for p in range(32) for k in (5, 6, 7)),
    "many-keys-near": b'\xfe\xc9' + bytes((p << 3) | k for p in range(32) for k in (0, 1, 3, 6)),
    "many-keys-mixed": b'\xfe\x9b' + bytes(range(256)),
    "many-keys-no-early-repeat": b'\xfe\x9c' + bytes((p << 3) | 2 for p in range(32)) + b'\x07\x0f',
    "doubles-17": b'[0.30000000000000004,110681.26624863839,0.00047413422423928434,'
                  b'2.2250738585072014e-308,1.7976931348623157e308,9007199254740993,'
                  b'1.0000000000000002,4.9406564584124654e-324,123456789012345678e-3,'
                  b'0.1000000000000000055511151231257827,1e23,8.41e21,5e-324]',
}

HEADERS = {
    "sample": SAMPLE + frame(b"{}"),
    "minimal": block(b"\x08\x00"),
    "all-zero": block(b""),
    "length-0": struct.pack(">i", 0),
    "length-33": struct.pack(">i", 33) + bytes(33),
    "length-negative": b"\xff\xff\xff\xff" + header(),
    "short-length": b"\x00\x00",
    "cut-header": struct.pack(">i", 10) + header()[:6],
    "padded": block(header() + b"\x00\x00"),
    "max-count-1000": block(header(max_count=1000)),
    "max-count-1001": block(header(max_count=1001)),
    "max-count-wraps": block(field(10, (1 << 32) + 5)),
    "ttl-far": block(header(outdate=(1 << 63) - 1)),
    "ttl-and-count": block(header(max_count=5000, outdate=(1 << 62))),
    "negative-values": block(field(1, -1) + field(20, -1)),
    "version-5-bytes": block(b"\x08\xff\xff\xff\xff\x0f"),
    "long-varint": block(b"\x08\x81\x80\x00"),
    "bad-tenth-byte": block(b"\x08" + b"\xff" * 9 + b"\x02"),
    "unknown-varint": block(field(2, 7) + header()),
    "unknown-kinds": block(b"\x19" + bytes(8) + b"\x22\x02ab" + b"\x2d" + bytes(4) + field(10, 3)),
    "known-wrong-type": block(b"\x52\x01x" + field(10, 9)),
    "group": block(b"\x1b\x08\x01\x23\x2b\x2c\x1c" + field(10, 4)),
    "unclosed-group": block(b"\x1b\x08\x01"),
    "stray-end-group": block(b"\x1c"),
    "wire-type-6": block(b"\x0e"),
    "field-0": block(b"\x00\x01"),
    "big-field-number": block(b"\xf8\xff\xff\xff\x0f\x00"),
    "length-past-end": block(b"\x12\x05ab"),
    "repeated-field": block(field(10, 7) + b"\x50\x00"),
}

FRAMES = {
    "hello": b"\x00\x00" + frame(b"hello"),
    "empty-payload": b"\x07\x00" + frame(b""),
    "several": b"\x05\x00" + frame(b"a") + frame(b"bb") + frame(b"{}"),
    "bad-first-marker": b"\x00\x00!" + frame(b"x")[1:],
    "bad-last-marker": b"\x00\x00" + frame(b"x")[:5] + b"!" + b"x",
    "limit": b"\x00\x00" + prefix(10485760) + b"abc",
    "over-limit": b"\x00\x00" + prefix(10485761) + frame(b"x"),
    "ff-length": b"\x03\x00" + prefix(0xFFFFFFFF),
    "cut-prefix": b"\x00\x00~\x00\x00",
    "cut-payload": b"\x01\x00" + prefix(100) + b"x" * 40,
    "fault-in-payload": b"\x10\x0a" + frame(b"abcdefgh") + frame(b"z"),
    "fault-at-end": b"\x29\x08" + frame(b"a"),
    "fault-at-start": b"\x04\x01" + frame(b"a"),
    "stray-bytes": b"\x02\x00" + frame(b"ok") + b"~\x00\x00",
    "short-reads": b"\x3f\x00" + frame(b"x" * 20) + frame(b"y" * 3),
}


def pos(offset, count):
    return struct.pack(">qI", offset, count)


POSITIONS = {
    "empty": b"\x00",
    "whole": b"\x00" + pos(30, 1),
    "trailing": b"\x00" + pos(5, 2) + b"junk",
    "short-1": b"\x00\x01",
    "short-7": b"\x00" + pos(1, 0)[:7],
    "exactly-8": b"\x00" + pos(1, 0)[:8],
    "short-11": b"\x00" + pos(1, 0)[:11],
    "negative": b"\x00" + pos(-5, 0xFFFFFFFF),
    "stat-fails": b"\x10" + pos(30, 1),
    "fault-at-0": b"\x01" + pos(30, 1),
    "fault-at-4": b"\x05" + pos(30, 1),
    "fault-at-8": b"\x09" + pos(30, 1),
    "fault-at-12": b"\x0d" + pos(30, 1),
    "one-byte-reads": b"\x20" + pos(30, 1),
    "interrupted": b"\xe0" + pos(1 << 40, 7),
}


def argv(*args):
    return b"\x00".join(a.encode() for a in args)


OPTIONS = {
    "file": argv("-file", "/q/s.d.m.x.log"),
    "file-equals": argv("--file=/q/x/../s.d.m.x.log/"),
    "relative": argv("-file", "./q/s.d.m.x.log", "-pos", "../c.pos"),
    "all": argv("-file=/q/s.d.m.x.log", "-pos=/q/c.pos", "-limit=5", "-header=false", "-pretty=0"),
    "bool-word": argv("-header", "false", "-file", "/q/s.d.m.x.log"),
    "limit-negative": argv("-limit", "-5"),
    "limit-bases": argv("-limit=0x_1F", "-limit=0b101", "-limit=0o17", "-limit=017", "-limit=1_000"),
    "limit-range": argv("-limit=9223372036854775808"),
    "limit-bad": argv("-limit=abc"),
    "bool-bad": argv("-pretty=yes"),
    "unknown": argv("-x"),
    "bad-syntax": argv("---x"),
    "equals-name": argv("-=1"),
    "needs-argument": argv("-file"),
    "help": argv("-h"),
    "help-value": argv("--help=no"),
    "dash-dash": argv("--", "-file", "/q/a.b.c.d.log"),
    "lone-dash": argv("-", "-x"),
    "dot-paths": argv("-file", "/./a/./b/../../..//s.d.m.x.log"),
    "leading-dot-name": argv("-file", "/q/.s.d.m.x.log"),
    "catalog": argv("-file", "/q/s.d.m.x.catalog"),
    "five-dots": argv("-file", "/q/s.d.m.x.y.log"),
    "empty-dest": argv("-file", "/q/s..m.x.log"),
    "relative-dots": argv("../../a/./b/..", "a//b/", "", "."),
    "repeated": argv("-limit=1", "-limit=2", "-file=a", "-file", "b"),
}


def run(selector, read_size, contents):
    return bytes([selector, read_size]) + contents


RUNS = {
    "empty-file": run(0, 0, b""),
    "header-only": run(0, 0, SAMPLE),
    "listing": run(30, 1, SAMPLE + frame(b"a") + frame(b"bb") + frame(b"ccc")),
    "json": run(23, 0, SAMPLE + frame(b'{"b":1,"a":true}') + frame(b'[1,2.50,"x<y"]') + frame(b"not json")),
    "pos-at-0": run(0, 3, SAMPLE + frame(b"{}")),
    "pos-mid-frame": run(31, 2, SAMPLE + frame(b"abc") + frame(b"de")),
    "pos-beyond-end": run(200, 0, SAMPLE + frame(b"x")),
    "damaged-marker": run(23, 0, SAMPLE + frame(b"a") + b"!" + frame(b"b")[1:]),
    "truncated": run(23, 5, SAMPLE + frame(b"a") + frame(b"bbbb")[:8]),
    "over-limit": run(23, 0, SAMPLE + frame(b"a") + prefix(10485761)),
    "fault-in-frame": run(10, 1, SAMPLE + frame(b"abcdefghijk") + frame(b"z")),
    "fault-at-end": run(7, 0, SAMPLE + frame(b"a")),
    "bad-header": run(0, 0, block(header(max_count=1001)) + frame(b"a")),
    "short-header": run(0, 0, block(b"\x08\x00") + frame(b"{}")),
    "long-header": run(0, 7, block(header() + field(3, 1 << 60)) + frame(b"[]")),
    "empty-payloads": run(29, 0, SAMPLE + frame(b"") + frame(b"") + frame(b"")),
    # Byte 1's bits 3-6 pick TZ and bit 7 makes PWD name the working directory.
    "zone-by-path": run(23, 13 << 3 | 0x80 | 1, SAMPLE + frame(b'{"b":1,"a":true}')),
    "zone-by-name": run(23, 4 << 3, SAMPLE + frame(b"abc") + frame(b"de")),
    "zone-missing": run(0, 2 << 3 | 0x80, SAMPLE + frame(b"x")),
    "pwd-dots": run(23, 1 << 3 | 0x80, SAMPLE + frame(b"x") + b"/a/../b/./c//.."),
}

CORPORA = {
    "json_fuzzer": JSON,
    "header_fuzzer": HEADERS,
    "frame_fuzzer": FRAMES,
    "posfile_fuzzer": POSITIONS,
    "options_fuzzer": OPTIONS,
    "run_fuzzer": RUNS,
}


def main():
    for target, seeds in CORPORA.items():
        d = os.path.join(HERE, "corpus", target)
        kept = {}
        if os.path.isdir(d):
            for name in os.listdir(d):
                if name.startswith("regress-"):
                    with open(os.path.join(d, name), "rb") as f:
                        kept[name] = f.read()
            shutil.rmtree(d)
        os.makedirs(d)
        for name, data in {**seeds, **kept}.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
