#!/usr/bin/env python3
"""Transmit chains seen from outside (`qxsim oid` on C8F1, a station on its 2.4 GHz start
channel): the PAPE request that rate adaptation posts (OID_QX_HARDWARE_REGISTER_SET of 0x77F0
with old MCS << 24 | new MCS << 16 | 0xF800) moves pair 1's stream mask (0x1050 bits 16-19)
with the robust MCS set {0, 1, 3, 8, 9, 11} and the third chain's 2.4 GHz amplifier enable
(0x1328 bit 25) with the three-stream range 16-24, and never the amplifier enables (bits 0-3).
With registry StreamMode 2 each move below gives the register bits written next to it; with
StreamMode 1 (stream mode on as a whole from the MAC initialisation) nothing moves.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
PINS, PAIR1_HIGH = 0x1328, 0x1050
BIT_24G, BIT_5G, MASK, AMPLIFIERS = 1 << 25, 1 << 24, 0xF << 16, 0xF

# (old MCS, new MCS, 0x1328 bits 24-25 after, pair 1's mask after)
MOVES = [
    (7, 0, BIT_24G, MASK),     # enters the robust set: mask and the band's bit
    (0, 16, BIT_24G, 0),       # leaves it (mask off, bits cleared), enters three streams (bit again)
    (16, 4, 0, 0),             # leaves three streams in station mode
    (4, 9, BIT_24G, MASK),     # robust again
    (9, 8, BIT_24G, MASK),     # within the set: nothing moves
    (8, 20, BIT_24G, 0),
    (20, 24, BIT_24G, 0),      # within the range
    (24, 12, 0, 0),
]


def record(address, value):
    return "hex:" + struct.pack("<III", 0, address, value).hex()


def run(stream_mode):
    lines = []
    for old, new, _, _ in MOVES:
        lines.append(f"set OID_QX_HARDWARE_REGISTER_SET {record(0x77F0, old << 24 | new << 16 | 0xF800)}")
        lines.append(f"query OID_QX_HARDWARE_REGISTER {record(PINS, 0)}")
        lines.append(f"query OID_QX_HARDWARE_REGISTER {record(PAIR1_HIGH, 0)}")
    with tempfile.TemporaryDirectory() as folder:
        registry, script = os.path.join(folder, "registry"), os.path.join(folder, "script")
        with open(registry, "w") as f:
            f.write(f"StreamMode = {stream_mode}\n")
        with open(script, "w") as f:
            f.write(f"query OID_QX_HARDWARE_REGISTER {record(PINS, 0)}\n" + "\n".join(lines) + "\n")
        out = subprocess.run([QXSIM, "oid", "--chip", "C8F1", "--registry", registry, "--script", script, "--json"],
                             capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"qxsim oid (StreamMode {stream_mode}) failed ({out.returncode}): {out.stderr[-2000:]}")
    answers = [json.loads(line)["answer"] for line in out.stdout.splitlines()
               if line.startswith("{") and "answer" in line]
    return [struct.unpack("<III", bytes.fromhex(a))[2] for a in answers]


def main():
    values = run(2)
    start = values[0]
    if start & AMPLIFIERS == 0:
        sys.exit(f"the amplifiers are off at the start: 0x{start:08x}")
    for i, (old, new, bits, mask) in enumerate(MOVES):
        pins, pair1 = values[1 + 2 * i], values[2 + 2 * i]
        if pins & ~(BIT_24G | BIT_5G) != start & ~(BIT_24G | BIT_5G):
            sys.exit(f"{old} -> {new}: 0x1328 0x{pins:08x} changed beyond bits 24-25 (start 0x{start:08x})")
        if pins & (BIT_24G | BIT_5G) != bits or pair1 & MASK != mask:
            sys.exit(f"{old} -> {new}: 0x1328 0x{pins:08x}, 0x1050 0x{pair1:08x}; expected bits 0x{bits:08x}, "
                     f"mask 0x{mask:08x}")
    print("StreamMode 2: " + ", ".join(f"{o}->{n}" for o, n, _, _ in MOVES) + " as the rules say", flush=True)
    # StreamMode 1: the MAC initialisation switched stream mode on as a whole (every mask set).
    values = run(1)
    if any(v != values[0] for v in values[1::2]) or any(v & MASK != MASK for v in values[2::2]):
        sys.exit(f"StreamMode 1 moved something: {[hex(v) for v in values]}")
    print("StreamMode 1: stream mode on from the start, nothing moves", flush=True)


main()
