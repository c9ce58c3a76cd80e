#!/usr/bin/python3
"""Writes the seed corpus of the MLME frame fuzz target (fuzz/corpus/mlme_frame/) from the
frames of tests/data/mlme/beacons.pcap: each seed is one option byte (the adapter's situation,
see tests/support/mlme_frame_input.h) followed by one frame. The options cycle through a few
situations so the seeds reach the full-table, joining, WPS and HT paths.
"""

import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PCAP = os.path.join(ROOT, "tests", "data", "mlme", "beacons.pcap")
OUT = os.path.join(ROOT, "fuzz", "corpus", "mlme_frame")

WPS_RUNNING, FULL_TABLE, CONNECTED, HT_MODE, VHT, EXTENSIONS, JOINING, ADHOC = (1 << n for n in range(8))
OPTIONS = [
    0,
    WPS_RUNNING | HT_MODE | VHT,
    FULL_TABLE | HT_MODE | EXTENSIONS,
    FULL_TABLE | JOINING,
    FULL_TABLE | JOINING | CONNECTED | HT_MODE,
    ADHOC | EXTENSIONS,
]


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, _, _, _, _, linktype = struct.unpack_from("<IHHiIII", data, 0)
    assert magic in (0xA1B2C3D4, 0xA1B23C4D) and linktype == 105, "an 802.11 pcap is expected"
    offset = 24
    while offset + 16 <= len(data):
        included = struct.unpack_from("<I", data, offset + 8)[0]
        yield data[offset + 16:offset + 16 + included]
        offset += 16 + included


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    for number, frame in enumerate(frames(PCAP), start=1):
        options = OPTIONS[number % len(OPTIONS)]
        with open(os.path.join(OUT, "frame%02d-options%02x" % (number, options)), "wb") as f:
            f.write(bytes([options]) + frame)


if __name__ == "__main__":
    main()
