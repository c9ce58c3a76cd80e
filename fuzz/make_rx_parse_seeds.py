#!/usr/bin/python3
"""Writes the seed corpus of the bulk-in parser fuzz target (fuzz/corpus/rx_parse/): each seed
is one option byte (chip index, packet size, split; see tests/support/rx_parse_input.h)
followed by bulk-in data built from the receive descriptor layouts. The file name ends in the
number of frames the parser hands on: "-<n>frames".
"""

import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "rx_parse")

FULL_SPEED, SPLIT = 0x08, 0x10
# index in rx_test::RxChips(): (name, MAC generation, RxWI size, newer layout, microcontroller)
CHIPS = [
    ("c3e4", 1, 16, False, False),
    ("c8d3", 1, 16, False, False),
    ("c8f1", 1, 20, False, False),
    ("d6bc", 1, 24, False, False),
    ("e1a4", 2, 24, False, True),
    ("e1b3", 2, 28, True, True),
    ("e1b5", 2, 28, True, True),
    ("e100", 2, 28, True, True),
]

DATA_FROM_DS, DATA_WDS, BEACON, ACK, QOS_DATA = 0x0208, 0x0308, 0x0080, 0x00D4, 0x0288


def frame(fc, sn, length):
    body = bytearray((0x80 + i) & 0xFF for i in range(length))
    struct.pack_into("<H", body, 0, fc)
    if length >= 24:
        struct.pack_into("<H", body, 22, sn << 4)
    return bytes(body)


def rxwi(newer, size, wcid, sn, mpdu, mode=1, mcs=7):
    if newer:
        w0 = wcid | (mpdu & 0x3FFF) << 16
        w1 = (sn & 0xFFF) << 4 | (mcs & 0x3F) << 16 | (mode & 7) << 29
    else:
        w0 = wcid | (mpdu & 0xFFF) << 16
        w1 = (sn & 0xFFF) << 4 | (mcs & 0x7F) << 16 | (mode & 3) << 30
    words = struct.pack("<IIII", w0, w1, 0x00C0B0A0, 0x40302010)
    return words + bytes(size - 16)


def record(chip, fc, sn, length, rxinfo=0x10, wcid=1):
    _, gen, size, newer, _ = chip
    data = rxwi(newer, size, wcid, sn, length) + frame(fc, sn, length)
    data += bytes(-len(data) % 4)
    dma = len(data)
    if gen == 2:
        return struct.pack("<II", dma, rxinfo) + data
    return struct.pack("<I", dma) + data + struct.pack("<I", rxinfo)


def seeds():
    for index, chip in enumerate(CHIPS):
        name = chip[0]
        three = record(chip, DATA_FROM_DS, 1, 100) + record(chip, BEACON, 2, 180, 0x40) + record(chip, QOS_DATA, 3, 1500)
        yield name + "-records", index, three, 3
        # A four-address frame is skipped; an ACK carries no sequence number.
        yield name + "-wds-ack", index, record(chip, DATA_WDS, 4, 80) + record(chip, ACK, 0, 10) + bytes(4), 1
        # A bad DmaLength after two records drops the rest.
        bad = bytearray(record(chip, DATA_FROM_DS, 5, 64))
        struct.pack_into("<H", bad, 0, 0x0102)
        yield name + "-baddma", index, record(chip, DATA_FROM_DS, 6, 64) * 2 + bytes(bad) + record(chip, BEACON, 7, 64), 2
        # Many records over several 64-byte packets, delivered as two transfers.
        many = b"".join(record(chip, DATA_FROM_DS, 10 + i, 200 + 13 * i, wcid=i + 1) for i in range(6))
        yield name + "-split", index | FULL_SPEED | SPLIT, many, 6
        if chip[4]:
            event = struct.pack("<I", 0x40000010) + bytes(16)
            yield name + "-mcu", index, event, 0


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    for name, options, data, frames in seeds():
        with open(os.path.join(OUT, "%s-%dframes" % (name, frames)), "wb") as f:
            f.write(bytes([options]) + data)


if __name__ == "__main__":
    main()
