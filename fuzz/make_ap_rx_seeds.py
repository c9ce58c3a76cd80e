#!/usr/bin/python3
"""Writes the seed corpus of the access point's receive fuzz target (fuzz/corpus/ap_rx).

Each seed is the situation byte of tests/ap/ap_rx_data_input.h, then one bulk-in transfer of
MAC generation 2 records (RxDmaHeader, RxInfo, 28-byte RxWI, 802.11 frame), written here from
the descriptor layout and IEEE 802.11. A seed's name ends with what the access point must do
with it: "-<n>indicated-<m>relayed"; the corpus test replays every seed and checks both.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "ap_rx")

OPEN, WEP, WPA2_HANDSHAKE, WPA2_SECURED = 0, 1, 2, 3
ISOLATE, AGGREGATION = 0x04, 0x08

AP = bytes([0x02, 0xAA, 0, 0, 0, 0x01])
BROADCAST = b"\xff" * 6


def sta(n):
    return bytes([0x02, 0x5A, 0, 0, 0, n])


WCID = {1: 2, 2: 3, 3: 4}          # stations 1 and 2 associated, 3 authenticated
RI_U2M, RI_DECRYPTED, RI_AMPDU = 1 << 4, 1 << 16, 1 << 15


def rfc1042(ethertype):
    return bytes([0xAA, 0xAA, 0x03, 0, 0, 0]) + struct.pack(">H", ethertype)


def pattern(n, seed):
    return bytes((seed + 7 * i) & 0xFF for i in range(n))


def ip(n, seed):
    return rfc1042(0x0800) + pattern(n, seed)


def data_frame(src, dst, body, seq=100, frag=0, fc0=0x08, fc1=0x01, qos=b"", addr4=b""):
    header = bytes([fc0, fc1, 0, 0]) + AP + src + dst + struct.pack("<H", seq << 4 | frag) + addr4 + qos
    return header + body


def record(frame, wcid, rxinfo=RI_U2M, phy=1, tid=0):
    seq = struct.unpack_from("<H", frame, 22)[0] >> 4 if len(frame) >= 24 else 0
    w0 = wcid | (len(frame) & 0x3FFF) << 16
    w1 = (tid & 0xF) | (seq & 0xFFF) << 4 | (phy & 7) << 29
    body = struct.pack("<II", w0, w1) + bytes(20) + frame
    body += bytes(-len(body) % 4)
    return struct.pack("<II", len(body), rxinfo) + body


def subframe(da, sa, data, pad=True):
    s = da + sa + struct.pack(">H", len(data)) + data
    return s + (bytes(-len(s) % 4) if pad else b"")


def ccmp_header(pn):
    return bytes([pn & 0xFF, pn >> 8 & 0xFF, 0, 0x20, pn >> 16 & 0xFF, 0, 0, 0])


W1, W2, W3 = WCID[1], WCID[2], WCID[3]
S1, S2, S3 = sta(1), sta(2), sta(3)

SEEDS = {
    "open-to-ap-1indicated-0relayed": (OPEN, [record(data_frame(S1, AP, ip(40, 1)), W1)]),
    "open-to-station-0indicated-1relayed": (OPEN, [record(data_frame(S1, S2, ip(40, 2)), W1)]),
    "open-broadcast-1indicated-1relayed": (OPEN, [record(data_frame(S1, BROADCAST, ip(28, 3)), W1)]),
    "isolated-to-station-0indicated-0relayed": (OPEN | ISOLATE, [record(data_frame(S1, S2, ip(40, 4)), W1)]),
    "open-stranger-0indicated-0relayed": (OPEN, [record(data_frame(sta(9), AP, ip(40, 5)), 255)]),
    "open-authenticated-only-0indicated-0relayed": (OPEN, [record(data_frame(S3, AP, ip(40, 6)), W3)]),
    "open-amsdu-2indicated-1relayed": (OPEN, [record(data_frame(
        S1, AP, subframe(AP, S1, ip(20, 7)) + subframe(S2, S1, ip(24, 8)) + subframe(AP, S1, pattern(16, 9), False),
        fc0=0x88, qos=b"\x80\x00"), W1)]),
    "open-aggregate-2indicated-0relayed": (OPEN | AGGREGATION, [record(data_frame(
        S1, AP, struct.pack("<H", 14 + 28) + ip(20, 10) + AP + S1 + b"\x08\x06" + pattern(28, 11), fc1=0x81), W1)]),
    "open-aggregate-short-second-0indicated-0relayed": (OPEN | AGGREGATION, [record(data_frame(
        S1, AP, struct.pack("<H", 13) + ip(20, 12) + pattern(13, 13), fc1=0x81), W1)]),
    "open-fragments-1indicated-0relayed": (OPEN, [
        record(data_frame(S1, AP, ip(300, 14)[:200], seq=7, frag=0, fc1=0x05), W1),
        record(data_frame(S1, AP, ip(300, 14)[200:], seq=7, frag=1, fc1=0x01), W1)]),
    "wpa2-handshake-eapol-0indicated-0relayed": (WPA2_HANDSHAKE, [record(data_frame(
        S1, AP, rfc1042(0x888E) + bytes([2, 3, 0, 0x5F]) + pattern(95, 15)), W1)]),
    "wpa2-handshake-plaintext-0indicated-0relayed": (WPA2_HANDSHAKE, [record(data_frame(S1, AP, ip(40, 16)), W1)]),
    "wpa2-secured-ccmp-1indicated-0relayed": (WPA2_SECURED, [record(data_frame(
        S1, AP, ccmp_header(1) + ip(40, 17), fc1=0x41), W1, RI_U2M | RI_DECRYPTED)]),
    "wpa2-secured-replay-1indicated-1relayed": (WPA2_SECURED, [
        record(data_frame(S1, S2, ccmp_header(9) + ip(40, 18), fc1=0x41), W1, RI_U2M | RI_DECRYPTED),
        record(data_frame(S1, S2, ccmp_header(9) + ip(40, 18), seq=101, fc1=0x41), W1, RI_U2M | RI_DECRYPTED),
        record(data_frame(S1, AP, ccmp_header(10) + ip(40, 18), seq=102, fc1=0x41), W1, RI_U2M | RI_DECRYPTED)]),
    "open-short-qos-0indicated-0relayed": (OPEN, [record(data_frame(S1, AP, b"", fc0=0x88, qos=b"\x00"), W1)]),
    "open-wds-no-link-0indicated-0relayed": (OPEN, [record(data_frame(
        S1, AP, ip(40, 19), fc1=0x03, addr4=bytes([0x02, 0x77, 0, 0, 0, 9])), W1)]),
    "open-mixed-1indicated-1relayed": (OPEN, [
        record(data_frame(S1, AP, ip(60, 20), seq=1), W1),
        record(data_frame(S2, S1, ip(60, 21), seq=2), W2),
        record(data_frame(S1, AP, b"", seq=3, fc0=0x48), W1),
        record(data_frame(S1, AP, ip(60, 22), seq=4, fc1=0x00), W1)]),
    "wep-undecryptable-0indicated-0relayed": (WEP, [record(data_frame(
        S1, AP, bytes([1, 2, 3, 0]) + ip(40, 23) + bytes(4), fc1=0x41), W1)]),
    "open-retried-ampdu-1indicated-0relayed": (OPEN, [record(data_frame(
        S1, AP, ip(40, 24), fc1=0x09), W1, RI_U2M | RI_AMPDU, phy=2)]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (situation, records) in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([situation]) + b"".join(records))


if __name__ == "__main__":
    main()
