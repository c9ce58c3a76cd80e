#!/usr/bin/python3
"""Writes the seed corpus of the OID fuzz target (fuzz/corpus/oid_front/) from the request
scripts of the `qxsim oid` checks (the here-documents written to *.script in tests/tools/*.sh):
each script becomes one seed per chip of the target, its queries and sets as records (see
tests/support/oid_front_input.h). Names resolve through driver/include/oid_codes.h; waits,
resets, access-point steps and the value kinds the target does not encode (wep:, key:) are
left out. A seed's name is the check, the script and the chip.
"""

import glob
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "oid_front")
CHIPS = ["c3d1", "c8f1", "e1a4", "e1f6"]
SET, QUERY_LENGTH = 0x01, 512

CODE = re.compile(r"constexpr\s+\w+\s+(OID_\w+)\s*=\s*(0x[0-9A-Fa-f]+)")
SCRIPT = re.compile(r'cat\s+>\s*"?\$dir/(\w+)\.script"?\s+<<\'?EOF\'?\n(.*?)\nEOF', re.S)


def codes():
    with open(os.path.join(ROOT, "driver", "include", "oid_codes.h")) as f:
        return {name: int(value, 16) for name, value in CODE.findall(f.read())}


def number(text):
    return int(text, 16) if text.lower().startswith("0x") else int(text)


def value(text):
    kind, _, rest = text.partition(":")
    if kind == "u32":
        return struct.pack("<I", number(rest))
    if kind == "hex":
        return bytes.fromhex(rest)
    if kind == "ssid":
        raw = rest.encode()[:32]
        return struct.pack("<I", len(raw)) + raw.ljust(32, b"\0")
    return None


def record(flags, oid, data, length=None):
    return struct.pack("<BIH", flags, oid, len(data) if length is None else length) + data


def records(script, names):
    out = b""
    for line in script.splitlines():
        words = line.split()
        if not words or words[0].startswith("#") or words[0] not in ("query", "set") or len(words) < 2:
            continue
        oid = names.get(words[1]) if not words[1][0].isdigit() else number(words[1])
        if oid is None:
            continue
        if words[0] == "query":
            out += record(0, oid, b"", number(words[2]) if len(words) > 2 else QUERY_LENGTH)
        elif len(words) > 2 and (data := value(words[2])) is not None:
            out += record(SET, oid, data)
    return out


def main():
    names = codes()
    os.makedirs(OUT, exist_ok=True)
    for old in glob.glob(os.path.join(OUT, "*")):
        os.remove(old)
    for check in sorted(glob.glob(os.path.join(ROOT, "tests", "tools", "*.sh"))):
        with open(check) as f:
            text = f.read()
        stem = os.path.basename(check)[:-3].replace("_", "-")
        for script_name, script in SCRIPT.findall(text):
            body = records(script, names)
            if not body:
                continue
            for index, chip in enumerate(CHIPS):
                with open(os.path.join(OUT, f"{stem}-{script_name}-{chip}"), "wb") as f:
                    f.write(bytes([index]) + body)


if __name__ == "__main__":
    main()
