#!/usr/bin/python3
"""Writes the seed corpus of the receive-path fuzz target (fuzz/corpus/rx_path/): each seed is
one option byte (chip index, packet size, split, link situation; see
tests/support/rx_path_input.h) followed by bulk-in data of 802.11 frames in receive records.
The file name ends in the number of 802.3 packets the station indicates: "-<n>indicated",
counted from the frame formats and the receive rules (acceptance, conversion, A-MSDU,
fragments, duplicates), not from the driver. With --pcap FILE the seeds' 802.11 frames are also
written to an 802.11 capture, which tshark decodes to check them.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "tools"))
from make_rx_parse_seeds import CHIPS, rxwi  # noqa: E402
from wifi_attack_crypto import ccmp_seal  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "rx_path")

FULL_SPEED, SPLIT = 0x08, 0x10
OPEN, AES, ADHOC, DISCONNECTED = 0, 3, 5, 6
# The AES situation's keys (tests/support/rx_path_input.h): the pairwise temporal key and the
# group key at index 1.
PAIRWISE_TK = bytes.fromhex("50544b0102030405060708090a0b0c0d")
GROUP_TK = bytes.fromhex("47544b1112131415161718191a1b1c1d")
GROUP_KEY_INDEX = 1
OWN = bytes([0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E])
BSSID = bytes([0x02, 0xB5, 0x51, 0xD0, 0x00, 0x01])
HOST = bytes([0x02, 0x77, 0x66, 0x55, 0x44, 0x33])
PEER = bytes([0x02, 0x77, 0x66, 0x55, 0x44, 0x99])
BROADCAST = b"\xff" * 6
RFC1042 = b"\xaa\xaa\x03\x00\x00\x00"
FRAMES = []  # every 802.11 frame put in a record, for --pcap

# RxInfo bits
U2M, BCAST, MYBSS, L2PAD = 0x10, 0x40, 0x80, 0x4000
# Frame control
DATA, QOS_DATA, NULL_DATA = 0x0008, 0x0088, 0x0048
TO_DS, FROM_DS, MORE_FRAG, RETRY = 0x0100, 0x0200, 0x0400, 0x0800
BEACON, ACK = 0x0080, 0x00D4


def header(fc, a1, a2, a3, sn, frag=0):
    return struct.pack("<HH", fc, 0) + a1 + a2 + a3 + struct.pack("<H", sn << 4 | frag)


def snap_body(length, seed):
    """LLC/SNAP with the local experimental EtherType, then `length` payload bytes."""
    return RFC1042 + b"\x88\xb5" + bytes((seed + 3 * i) & 0xFF for i in range(length))


def record(chip, frame, sn, rxinfo=U2M | MYBSS, wcid=1):
    """A receive record of the chip's layout holding `frame`."""
    _, gen, size, newer, _ = chip
    FRAMES.append(frame)
    data = rxwi(newer, size, wcid, sn, len(frame)) + frame
    data += bytes(-len(data) % 4)
    if gen == 2:
        return struct.pack("<II", len(data), rxinfo) + data
    return struct.pack("<I", len(data)) + data + struct.pack("<I", rxinfo)


def from_ap(chip, sn, body, fc=DATA | FROM_DS, frag=0, rxinfo=U2M | MYBSS):
    return record(chip, header(fc, OWN, BSSID, HOST, sn, frag) + body, sn, rxinfo)


def qos_padded(chip, sn, body, qos=0x00):
    """A QoS data frame with the two pad bytes the hardware puts behind its 26-byte header."""
    frame = header(QOS_DATA | FROM_DS, OWN, BSSID, HOST, sn) + bytes([qos, 0]) + b"\x00\x00" + body
    _, gen, size, newer, _ = chip
    FRAMES.append(frame[:26] + frame[28:])
    data = rxwi(newer, size, 1, sn, len(frame) - 2) + frame
    data += bytes(-len(data) % 4)
    if gen == 2:
        return struct.pack("<II", len(data), U2M | MYBSS | L2PAD) + data
    return struct.pack("<I", len(data)) + data + struct.pack("<I", U2M | MYBSS | L2PAD)


def amsdu(chip, sn, sizes):
    """A QoS data frame carrying an A-MSDU: each subframe DA, SA, length, data (LLC/SNAP
    first), padded to a multiple of 4 but the last."""
    body = b""
    for k, n in enumerate(sizes):
        data = snap_body(n - 8, k)
        sub = OWN + HOST + struct.pack(">H", len(data)) + data
        if k != len(sizes) - 1:
            sub += bytes(-len(sub) % 4)
        body += sub
    frame = header(QOS_DATA | FROM_DS, OWN, BSSID, HOST, sn) + bytes([0x80, 0]) + body
    return record(chip, frame, sn)


def seeds():
    for index, chip in enumerate(CHIPS):
        name = chip[0]
        # Three frames of 60, 114 and 1500 bytes (802.3) from a host behind the access point.
        three = b"".join(from_ap(chip, 100 + k, snap_body(n, k)) for k, n in enumerate((46, 100, 1486)))
        yield name + "-open-data", index, OPEN, three, 3
        # A beacon (to the MLME), an ACK, a four-address frame (skipped), a Null frame: only
        # the data frame behind them is indicated.
        mixed = (record(chip, header(BEACON, BROADCAST, BSSID, BSSID, 110) + bytes(12) + b"\x00\x04test", 110,
                        BCAST | MYBSS)
                 + record(chip, struct.pack("<HH", ACK, 0) + OWN, 0)
                 + record(chip, header(DATA | TO_DS | FROM_DS, OWN, BSSID, HOST, 111) + PEER + snap_body(40, 1), 111)
                 + from_ap(chip, 112, b"", fc=NULL_DATA | FROM_DS)
                 + from_ap(chip, 113, snap_body(64, 2)))
        yield name + "-open-mixed", index, OPEN, mixed, 1
        # Without a link nothing is indicated.
        yield name + "-disconnected", index, DISCONNECTED, from_ap(chip, 120, snap_body(64, 3)) * 2, 0
        # A QoS frame with the pad bytes behind its header.
        yield name + "-open-qos-pad", index, OPEN, qos_padded(chip, 130, snap_body(200, 4)), 1
        # An A-MSDU of three subframes of 100, 61 and 200 data bytes: three packets.
        yield name + "-open-amsdu", index, OPEN, amsdu(chip, 140, (100, 61, 200)), 3
        # Fragments 0, 1 and 2 of one MSDU: one packet; then fragments 0 and 2 of another: none.
        frags = (from_ap(chip, 150, snap_body(300, 5), fc=DATA | FROM_DS | MORE_FRAG, frag=0)
                 + from_ap(chip, 150, bytes(range(200)), fc=DATA | FROM_DS | MORE_FRAG, frag=1)
                 + from_ap(chip, 150, bytes(range(100)), frag=2)
                 + from_ap(chip, 151, snap_body(300, 6), fc=DATA | FROM_DS | MORE_FRAG, frag=0)
                 + from_ap(chip, 151, bytes(range(100)), frag=2))
        yield name + "-open-fragments", index, OPEN, frags, 1
        # Payloads of 1500 and 1501 bytes after conversion: only the first is indicated.
        yield name + "-open-sizes", index, OPEN, from_ap(chip, 160, snap_body(1500, 7)) + from_ap(chip, 161, snap_body(1501, 8)), 1
        # A broadcast, then its retry with the same transmitter and number (a duplicate).
        bcast = header(DATA | FROM_DS, BROADCAST, BSSID, HOST, 170) + snap_body(80, 9)
        retry = header(DATA | FROM_DS | RETRY, BROADCAST, BSSID, HOST, 170) + snap_body(80, 9)
        yield name + "-open-broadcast", index, OPEN, record(chip, bcast, 170, BCAST | MYBSS) + record(chip, retry, 170, BCAST | MYBSS), 1
        # Ad hoc: a frame from a peer of the BSS (Address 3 the BSSID).
        yield name + "-adhoc", index, ADHOC, record(chip, header(DATA, OWN, PEER, BSSID, 180) + snap_body(90, 10), 180), 1
        # Data frames too short for their fields: a bare header, a QoS header cut short.
        short = (from_ap(chip, 190, b"") + record(chip, header(QOS_DATA | FROM_DS, OWN, BSSID, HOST, 191) + b"\x00", 191)
                 + from_ap(chip, 192, snap_body(20, 11)))
        yield name + "-open-short", index, OPEN, short, 1
        # A QoS data frame that ends where its QoS field would start, last in its transfer.
        yield name + "-open-qos-bare", index, OPEN, from_ap(chip, 195, snap_body(30, 12)) + \
            record(chip, header(QOS_DATA | FROM_DS, OWN, BSSID, HOST, 196), 196), 1
        # Under the AES situation's keys, frames the device left encrypted: one to the station
        # under the pairwise key and one broadcast under the group key, each its key's first
        # packet number; both decrypt and verify, so both are indicated.
        unicast = header(DATA | FROM_DS, OWN, BSSID, HOST, 185)
        group = header(DATA | FROM_DS, BROADCAST, BSSID, HOST, 186)
        keyed = (record(chip, ccmp_seal(unicast + snap_body(120, 13), len(unicast), PAIRWISE_TK, 1, 0), 185)
                 + record(chip, ccmp_seal(group + snap_body(90, 14), len(group), GROUP_TK, 1, GROUP_KEY_INDEX), 186,
                          BCAST | MYBSS))
        yield name + "-aes-keyed", index, AES, keyed, 2
        # Six frames over several 64-byte packets, in two transfers.
        many = b"".join(from_ap(chip, 200 + k, snap_body(150 + 13 * k, k)) for k in range(6))
        yield name + "-open-split", index | FULL_SPEED | SPLIT, OPEN, many, 6


def transfer_length_ok(data, options):
    """A transfer of a whole number of bulk-in packets waits for more: keep the last short."""
    packet = 64 if options & FULL_SPEED else 512
    first = len(data) // 2 // packet * packet if options & SPLIT else 0
    return (len(data) - first) % packet != 0


def write_pcap(path):
    """The frames of the seeds as an 802.11 capture (link type 105), for tshark to check."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 105))
        for k, frame in enumerate(FRAMES):
            f.write(struct.pack("<IIII", k, 0, len(frame), len(frame)) + frame)


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    for name, options, situation, data, indicated in seeds():
        if not transfer_length_ok(data, options):
            data += bytes(4)  # four bytes left over end the parse
        assert len(data) < 0x6000 - 1, name
        with open(os.path.join(OUT, "%s-%dindicated" % (name, indicated)), "wb") as f:
            f.write(bytes([options | situation << 5]) + data)
    if len(sys.argv) == 3 and sys.argv[1] == "--pcap":
        write_pcap(sys.argv[2])


if __name__ == "__main__":
    main()
