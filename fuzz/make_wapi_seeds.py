#!/usr/bin/python3
"""Writes the seed corpus of the WAPI fuzz target (fuzz/corpus/wapi/): four selector bytes
(network and the peer entry's state, target, fixes, a byte to invert; see
tests/support/wapi_input.h) and a frame built from the WAI packet formats and the WPI frame
layout, with valid and invalid Lengths. The harness fills in addresses, BKIDs, challenges and
MICs from the entry's keys, so the valid seeds pass every check. A seed's name ends with what
must become of it: "accepted" (the exchange moves on or the frame is delivered), "dropped"
(nothing at all changes) or "nosend" (no frame goes out, the port stays as it was).
"""

import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "wapi")

INFRA, ADHOC, SOFT_AP, NO_LINK = range(4)
SECURED, SLOT_FLAG, KEEP_ADDRESSES, NO_KEY = 0x04, 0x08, 0x40, 0x80
AE_FRAME, ASUE_FRAME, AE_START, AE_MULTICAST, WPI = range(5)
STATES = [0, 7, 9, 10, 11, 15, 16, 17, 18, 19]
FIELDS, SIGN, U2M, BA = 0x01, 0x02, 0x04, 0x08

REQUEST, RESPONSE, CONFIRM, ANNOUNCE, MCAST_RESPONSE = 8, 9, 10, 11, 12
LENGTHS = {REQUEST: 74, RESPONSE: 150, CONFIRM: 116, ANNOUNCE: 96, MCAST_RESPONSE: 63}
WAI = 32
LLC_SNAP_IP = bytes([0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00])


def selectors(net, state, target, fixes=0, flags=0, progress=0, tid=0, flip=0):
    return bytes([net | flags | progress << 4, STATES.index(state) | target << 4, fixes | tid << 4, flip])


def data_header(qos=False, group=False, protected=True):
    fc = bytes([0x88 if qos else 0x08, 0x42 if protected else 0x02])
    to = b"\xff" * 6 if group else bytes([2, 0, 0, 0, 0, 0x10])
    peer = bytes([2, 0, 0, 0, 0, 0x20])
    header = fc + b"\x00\x00" + to + peer + peer + b"\x10\x00"
    return header + (bytes([0, 0]) if qos else b"")


def wai(subtype, length=None, packet_bytes=None, flag=0):
    """A WAI frame whose Length field says `length` and whose packet holds `packet_bytes`."""
    length = LENGTHS[subtype] if length is None else length
    packet_bytes = LENGTHS[subtype] if packet_bytes is None else packet_bytes
    header = struct.pack(">HBBHHHBB", 1, 1, subtype, 0, length, 1, 0, flag)
    packet = (header + bytes(max(0, packet_bytes - len(header))))[:packet_bytes]
    return data_header(protected=False) + LLC_SNAP_IP[:6] + b"\x88\xb4" + packet


def wpi(pn_low, payload=LLC_SNAP_IP + bytes(range(20)), qos=False, group=False, truncate=None):
    pn = bytes([pn_low]) + bytes(15)
    frame = data_header(qos, group) + bytes([0, 0]) + pn + payload
    return frame if truncate is None else frame[:truncate]


def from_stranger(frame):
    """The frame with a transmitter address no entry holds."""
    return frame[:10] + bytes([2, 0, 0, 0, 0, 0x77]) + frame[16:]


SEEDS = {
    # The supplicant's three handlers on a station in an infrastructure network.
    "asue-request-accepted": selectors(INFRA, 0, ASUE_FRAME, FIELDS) + wai(REQUEST),
    "asue-request-rekey-accepted": selectors(INFRA, 11, ASUE_FRAME, FIELDS, SECURED) + wai(REQUEST),
    "asue-request-length-73-dropped": selectors(INFRA, 0, ASUE_FRAME, FIELDS) + wai(REQUEST, 73),
    "asue-request-length-75-dropped": selectors(INFRA, 0, ASUE_FRAME, FIELDS) + wai(REQUEST, 75),
    "asue-request-length-20-dropped": selectors(INFRA, 0, ASUE_FRAME, FIELDS) + wai(REQUEST, 20),
    "asue-request-overrun-dropped": selectors(INFRA, 0, ASUE_FRAME, FIELDS) + wai(REQUEST, 74, 70),
    "asue-confirm-accepted": selectors(INFRA, 9, ASUE_FRAME, FIELDS | SIGN) + wai(CONFIRM),
    "asue-confirm-unsigned-dropped": selectors(INFRA, 9, ASUE_FRAME, FIELDS) + wai(CONFIRM),
    "asue-confirm-rekey-unsigned-dropped": selectors(INFRA, 9, ASUE_FRAME, FIELDS) + wai(CONFIRM, flag=0x10),
    "asue-confirm-length-115-dropped": selectors(INFRA, 9, ASUE_FRAME, FIELDS | SIGN) + wai(CONFIRM, 115),
    "asue-confirm-length-2000-dropped": selectors(INFRA, 9, ASUE_FRAME, FIELDS | SIGN) + wai(CONFIRM, 2000),
    "asue-announce-accepted": selectors(INFRA, 10, ASUE_FRAME, FIELDS | SIGN) + wai(ANNOUNCE),
    "asue-announce-new-key-accepted": selectors(INFRA, 11, ASUE_FRAME, FIELDS | SIGN, SECURED) + wai(ANNOUNCE),
    "asue-announce-unsigned-dropped": selectors(INFRA, 10, ASUE_FRAME, FIELDS) + wai(ANNOUNCE),
    "asue-announce-stakey-unsigned-dropped": selectors(INFRA, 10, ASUE_FRAME, FIELDS) + wai(ANNOUNCE, flag=0x20),
    "asue-announce-rekey-unsigned-dropped": selectors(INFRA, 10, ASUE_FRAME, FIELDS) + wai(ANNOUNCE, flag=0x10),
    "asue-announce-length-31-dropped": selectors(INFRA, 10, ASUE_FRAME, FIELDS) + wai(ANNOUNCE, 31),
    "asue-announce-overrun-dropped": selectors(INFRA, 10, ASUE_FRAME, FIELDS | SIGN) + wai(ANNOUNCE, 96, 90),
    "asue-announce-wrong-state-dropped": selectors(INFRA, 9, ASUE_FRAME, FIELDS | SIGN) + wai(ANNOUNCE),
    "asue-subtype-3-dropped": selectors(INFRA, 9, ASUE_FRAME, FIELDS | SIGN) + wai(3, 64, 64),
    # The authenticator in an ad hoc network, as the station with the smaller address.
    "ae-response-accepted": selectors(ADHOC, 16, AE_FRAME, FIELDS | SIGN, SLOT_FLAG, 1) + wai(RESPONSE),
    "ae-response-unsigned-dropped": selectors(ADHOC, 16, AE_FRAME, FIELDS, SLOT_FLAG, 1) + wai(RESPONSE),
    "ae-response-rekey-unsigned-dropped":
        selectors(ADHOC, 16, AE_FRAME, FIELDS, SLOT_FLAG, 1) + wai(RESPONSE, flag=0x10),
    "ae-response-old-challenge-dropped":
        selectors(ADHOC, 16, AE_FRAME, FIELDS | SIGN, SLOT_FLAG, 1, flip=WAI + 74) + wai(RESPONSE),
    "ae-response-length-149-dropped": selectors(ADHOC, 16, AE_FRAME, FIELDS | SIGN, SLOT_FLAG, 1) + wai(RESPONSE, 149),
    "ae-response-overrun-dropped":
        selectors(ADHOC, 16, AE_FRAME, FIELDS | SIGN, SLOT_FLAG, 1) + wai(RESPONSE, 150, 140),
    "ae-response-wrong-state-dropped": selectors(ADHOC, 18, AE_FRAME, FIELDS | SIGN, SLOT_FLAG, 1) + wai(RESPONSE),
    "ae-mcast-response-accepted": selectors(ADHOC, 18, AE_FRAME, FIELDS | SIGN) + wai(MCAST_RESPONSE),
    "ae-mcast-response-own-role-accepted":
        selectors(ADHOC, 18, AE_FRAME, FIELDS | SIGN, SLOT_FLAG, 1) + wai(MCAST_RESPONSE),
    "ae-mcast-response-unsigned-dropped": selectors(ADHOC, 18, AE_FRAME, FIELDS) + wai(MCAST_RESPONSE),
    "ae-mcast-response-rekey-unsigned-dropped": selectors(ADHOC, 18, AE_FRAME, FIELDS) + wai(MCAST_RESPONSE, flag=0x10),
    "ae-mcast-response-stakey-unsigned-dropped":
        selectors(ADHOC, 18, AE_FRAME, FIELDS) + wai(MCAST_RESPONSE, flag=0x20),
    "ae-mcast-response-length-64-dropped": selectors(ADHOC, 18, AE_FRAME, FIELDS | SIGN) + wai(MCAST_RESPONSE, 64),
    "ae-mcast-response-overrun-dropped":
        selectors(ADHOC, 18, AE_FRAME, FIELDS | SIGN) + wai(MCAST_RESPONSE, 63, 50),
    "ae-frame-no-link-dropped": selectors(NO_LINK, 18, AE_FRAME, FIELDS | SIGN) + wai(MCAST_RESPONSE),
    "ae-frame-unknown-peer-dropped":
        selectors(ADHOC, 18, AE_FRAME, FIELDS | SIGN, KEEP_ADDRESSES) + from_stranger(wai(MCAST_RESPONSE)),
    # Starts of the authenticator's exchanges.
    "ae-start-accepted": selectors(ADHOC, 0, AE_START, 0, SLOT_FLAG, 1) + wai(REQUEST),
    "ae-start-no-key-nosend": selectors(ADHOC, 0, AE_START, 0, SLOT_FLAG | NO_KEY, 1) + wai(REQUEST),
    "ae-multicast-accepted": selectors(ADHOC, 17, AE_MULTICAST, 0, SLOT_FLAG, 1) + bytes(6),
    "ae-multicast-short-dropped": selectors(ADHOC, 17, AE_MULTICAST, 0, SLOT_FLAG, 1) + bytes(5),
    # The WPI receive check of a secured station.
    "wpi-unicast-accepted": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED) + wpi(0x43),
    "wpi-unicast-qos-accepted": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED, tid=5) + wpi(0x43, qos=True),
    "wpi-unicast-empty-payload-dropped": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED) + wpi(0x43, payload=b""),
    "wpi-unicast-replay-dropped": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED) + wpi(0x41),
    "wpi-unicast-older-dropped": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED) + wpi(0x3F),
    "wpi-unicast-even-dropped": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED) + wpi(0x44),
    "wpi-unicast-bit-flip-dropped": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED, flip=60) + wpi(0x43),
    "wpi-unicast-not-secured-dropped": selectors(INFRA, 10, WPI, SIGN | U2M) + wpi(0x43),
    "wpi-unicast-no-llc-dropped": selectors(INFRA, 11, WPI, SIGN | U2M, SECURED) + wpi(0x43, payload=bytes(28)),
    "wpi-truncated-33-dropped": selectors(INFRA, 11, WPI, U2M, SECURED) + wpi(0x43, truncate=24 + 33),
    "wpi-truncated-0-dropped": selectors(INFRA, 11, WPI, U2M, SECURED) + wpi(0x43, truncate=24),
    "wpi-adhoc-even-accepted": selectors(ADHOC, 11, WPI, SIGN | U2M, SECURED) + wpi(0x44),
    "wpi-adhoc-odd-to-larger-dropped": selectors(ADHOC, 11, WPI, SIGN | U2M, SECURED) + wpi(0x43),
    "wpi-group-accepted": selectors(INFRA, 11, WPI, SIGN, SECURED) + wpi(0x42, group=True),
    "wpi-group-replay-dropped": selectors(INFRA, 11, WPI, SIGN, SECURED) + wpi(0x40, group=True),
    "wpi-group-bit-flip-keeping-llc-dropped": selectors(INFRA, 11, WPI, SIGN, SECURED, flip=24 + 18 + 12) +
        wpi(0x42, group=True),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
