#!/usr/bin/python3
"""Writes the seed corpus of the beacon parser fuzz target (fuzz/corpus/beacon_parser/) and
the capture of its crafted frames (tests/data/sta/crafted_beacons.pcap).

Each seed is one option byte (the adapter's situation, see
tests/support/beacon_parser_input.h) followed by one frame:
- crafted-NN-<name>-optionsXX: beacons and probe responses built here, each carrying one
  malformed or borderline element (a short TIM, an empty power constraint, Wi-Fi Direct
  elements beyond 1024 bytes, a WAPI element too long to keep, a long or short
  multiple-SSID element, an element running past the frame, ...). The elements are laid out
  byte by byte from the 802.11 element formats; scapy makes the header and the capture.
- real-<capture>-<frame>-optionsXX: the first beacon and probe response of each real capture
  (real access points) under a few situations. The captures are looked for where the tests
  look: in the directory QX_TESTDATA_DIR names, else in shared/testdata beside the repository.

The crafted capture is read back with tshark before anything is written: every frame must
decode as the beacon or probe response it was made as, with its BSSID and SSID.
Run it again after a change: /usr/bin/python3 fuzz/make_beacon_parser_seeds.py
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

from scapy.layers.dot11 import Dot11
from scapy.packet import Raw
from scapy.utils import rdpcap, wrpcap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus", "beacon_parser")
CAPTURE = os.path.join(ROOT, "tests", "data", "sta", "crafted_beacons.pcap")
TESTDATA = os.environ.get("QX_TESTDATA_DIR", os.path.join(ROOT, "..", "shared", "testdata"))
REAL_CAPTURES = ["wpa2-psk-linksys.cap", "wpa-psk-linksys.cap"]

# Option bits (tests/support/beacon_parser_input.h).
C8F1, E1A4, E1F6, E1B3 = 0, 1, 2, 3
HT, VHT, JOINING, LINK_UP, BAND_5G, SECURITY = 0x04, 0x08, 0x10, 0x20, 0x40, 0x80

BSSID = "02:42:00:00:00:01"
STATION = "02:00:00:00:00:01"
CAP_ESS = 0x0001

# Vendor prefixes: the published WPA, WMM and Wi-Fi Direct ones, and the driver's own
# placeholders (driver/include/vendor_ie.h, security_ie.h).
WPA_PREFIX = b"\x00\x50\xf2\x01"
WMM_PARAM_PREFIX = b"\x00\x50\xf2\x02\x01\x01"
P2P_PREFIX = b"\x50\x6f\x9a\x09"
MULTI_SSID_PREFIX = b"\x02\x00\x03\x01"
CCX_OUI = b"\x02\x00\x01"
PEER_CAPABILITY_OUI = b"\x02\x5c\x31"
PRE_STANDARD_OUI = b"\x00\x90\x4c"


def element(eid, body):
    assert len(body) <= 255
    return bytes([eid, len(body)]) + body


def header(eid, length):
    """An element header whose length need not match what follows."""
    return bytes([eid, length])


SSID = element(0, b"qx-crafted")
RATES = element(1, bytes([0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24]))


def ds(channel):
    return element(3, bytes([channel]))


def base(channel=6):
    return [SSID, RATES, ds(channel)]


def frame(subtype, elements, sequence=0, bssid=BSSID):
    receiver = "ff:ff:ff:ff:ff:ff" if subtype == 8 else STATION
    head = Dot11(type=0, subtype=subtype, addr1=receiver, addr2=bssid, addr3=bssid, SC=sequence)
    body = struct.pack("<QHH", 0x0102030405, 100, CAP_ESS) + b"".join(elements)
    return head / Raw(load=body)


def beacon(elements, sequence=0):
    return frame(8, elements, sequence)


def probe_response(elements):
    return frame(5, elements)


def wmm_parameters_scrambled():
    # QoS info 0x85 (U-APSD, count 5); AC records in the order VO, VI, BK, BE.
    records = b""
    for aci, aifsn, ecw, txop in [(3, 2, 0x32, 47), (2, 2, 0x43, 94), (1, 7, 0xA4, 0), (0, 3, 0xA4, 0)]:
        records += bytes([aci << 5 | aifsn, ecw]) + struct.pack("<H", txop)
    return element(221, WMM_PARAM_PREFIX + bytes([0x85, 0]) + records)


def ckip_wpa(flags):
    return element(221, WPA_PREFIX + b"\x01\x00" + CCX_OUI + bytes([flags]) + b"\x01\x00" + CCX_OUI +
                   bytes([flags]) + b"\x01\x00" + CCX_OUI + b"\x00")


def carried_vht(length):
    body = PRE_STANDARD_OUI + bytes([4, 8, 191, 12]) + bytes(range(1, 13)) + bytes([192, 5, 1, 42, 0, 0xFC, 0xFF])
    assert len(body) == 26
    return element(221, (body + bytes(40))[:length])


def multi_ssid(length):
    body = MULTI_SSID_PREFIX + bytes([0, 3])
    return element(221, (body + bytes(255))[:length])


# (name, options, frame). The C++ tests look the crafted seeds up by name. With LINK_UP the
# station's AID is the frame's sequence number.
CRAFTED = [
    ("tim-short", LINK_UP, beacon(base() + [element(5, bytes([0, 1]))], sequence=0x0100)),
    ("tim-aid-past-bitmap", LINK_UP, beacon(base() + [element(5, bytes([0, 1, 0, 0xFF]))], sequence=0x0280)),
    ("power-constraint-empty", 0, beacon(base() + [element(32, b"")])),
    ("p2p-beyond-1024", 0, probe_response(base() + [element(221, P2P_PREFIX + bytes(251))] * 7)),
    ("wapi-too-long", SECURITY, beacon(base() + [element(68, bytes(255))])),
    ("wapi-kept", SECURITY, beacon(base() + [element(68, bytes([1, 0]) + bytes(18))])),
    ("multi-ssid-long", 0, beacon(base() + [multi_ssid(255), element(42, b"\x04")])),
    ("multi-ssid-count-outside", 0, beacon(base() + [multi_ssid(4)])),
    ("element-past-end", 0, beacon(base() + [header(221, 200) + b"\x00\x50"])),
    ("header-past-end", 0, beacon(base() + [b"\x2a"])),
    ("ssid-too-long", 0, beacon([element(0, b"x" * 33), RATES, ds(6)])),
    ("fixed-fields-cut", 0, Dot11(type=0, subtype=8, addr1="ff:ff:ff:ff:ff:ff", addr2=BSSID, addr3=BSSID) /
     Raw(load=bytes([5, 4, 3, 2, 1, 0]))),
    ("vendor-vht-joining", E1F6 | VHT | JOINING, beacon(base() + [carried_vht(26)])),
    ("vendor-vht-short", E1F6 | VHT | JOINING, beacon(base() + [carried_vht(25)])),
    ("wmm-params-scrambled", 0, beacon(base() + [wmm_parameters_scrambled()])),
    ("country-5g", BAND_5G, beacon(base(36) + [element(7, b"US " + bytes([36, 4, 17, 149, 5, 30]))])),
    ("ds-not-in-list", BAND_5G | HT, beacon(base(15) + [element(61, bytes([36]) + bytes(21))])),
    ("no-ds-5g", BAND_5G, beacon([SSID, RATES])),
    ("no-ds-2g", 0, beacon([SSID, RATES])),
    ("ext-capabilities-long", 0, beacon(base() + [element(127, bytes(range(1, 21)))])),
    ("ckip-fast-roam", SECURITY, beacon(base() + [ckip_wpa(0x18)])),
    ("peer-capability-zero", 0, beacon(base() + [element(221, PEER_CAPABILITY_OUI + bytes([0, 0, 0, 0]))])),
    ("stored-elements-limit", 0, beacon(base() + [element(200 + n, bytes(98)) for n in range(11)])),
    ("tim-at-frame-end", LINK_UP, beacon(base() + [header(5, 6) + bytes([0, 1, 2, 0xFF])], sequence=0x0100)),
]

REAL_OPTIONS = [0, HT, VHT | E1F6 | JOINING, LINK_UP | E1A4, SECURITY | E1B3]


def tshark_rows(path, fields):
    command = ["tshark", "-r", path, "-T", "fields", "-E", "separator=\t"]
    for f in fields:
        command += ["-e", f]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def check_with_tshark(path):
    rows = tshark_rows(path, ["wlan.fc.type_subtype", "wlan.bssid", "wlan.ssid"])
    assert len(rows) == len(CRAFTED), "tshark read %d frames" % len(rows)
    for (name, _, packet), (subtype, bssid, ssid) in zip(CRAFTED, rows):
        assert int(subtype, 0) == packet.subtype, (name, subtype)
        assert bssid == BSSID, (name, bssid)
        if name == "fixed-fields-cut":
            continue
        expected = packet.load[12:][2:2 + packet.load[13]]
        # tshark prints the SSID in hex, or as text when it is printable.
        assert ssid in (expected.hex(), expected.decode("latin-1")), (name, ssid)


def real_frames():
    for capture in REAL_CAPTURES:
        path = os.path.join(TESTDATA, capture)
        wanted = {8: None, 5: None}
        for number, packet in enumerate(rdpcap(path), start=1):
            if packet.haslayer(Dot11) and packet.type == 0 and packet.subtype in wanted and wanted[packet.subtype] is None:
                wanted[packet.subtype] = (number, bytes(packet))
        for subtype, found in wanted.items():
            if found:
                yield capture.split(".")[0], found[0], found[1]


def main():
    # Before anything is rewritten: a corpus without its real seeds would pass for a whole one.
    missing = [c for c in REAL_CAPTURES if not os.path.isfile(os.path.join(TESTDATA, c))]
    if missing:
        sys.exit("%s: no %s (set QX_TESTDATA_DIR to the directory of the real captures)"
                 % (TESTDATA, ", ".join(missing)))
    for number, (_, _, packet) in enumerate(CRAFTED):
        packet.time = 1700000000 + number / 10
    os.makedirs(os.path.dirname(CAPTURE), exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        staged = os.path.join(scratch, "crafted.pcap")
        wrpcap(staged, [p for _, _, p in CRAFTED], linktype=105)
        check_with_tshark(staged)
        shutil.copyfile(staged, CAPTURE)

    os.makedirs(CORPUS, exist_ok=True)
    for old in os.listdir(CORPUS):
        os.remove(os.path.join(CORPUS, old))
    for number, (name, options, packet) in enumerate(CRAFTED, start=1):
        seed = "crafted-%02d-%s-options%02x" % (number, name, options)
        with open(os.path.join(CORPUS, seed), "wb") as f:
            f.write(bytes([options]) + bytes(packet))
    for capture, number, data in real_frames():
        for options in REAL_OPTIONS:
            with open(os.path.join(CORPUS, "real-%s-%03d-options%02x" % (capture, number, options)), "wb") as f:
                f.write(bytes([options]) + data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
