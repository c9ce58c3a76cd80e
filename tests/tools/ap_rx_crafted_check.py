#!/usr/bin/env python3
"""Crafted data frames at the access point: one per receive fault, built here with scapy from
IEEE 802.11, played on the air with `qxsim ap --inject-pcap` once a scripted station has
associated. Each frame's outcome is read from the JSON report (the receive path's counts in
`rx`, what reached the host in `host`) and from the air capture with tshark (the access
point's answers, and the crafted frames as tshark dissects them).

The faults, on an older chip and an E1F6-class chip, open and WEP:
  - an MPDU shorter than its headers (a QoS Data frame cut inside its QoS control);
  - a first fragment of 2400 body bytes (over the 2346 a reassembly holds), and the last
    fragment after it, which then finds no reassembly;
  - an A-MSDU whose one subframe opens with an LLC/SNAP header but ends before its EtherType;
  - forged A-MSDUs: an ordinary MSDU with the A-MSDU bit set (on the WEP link the bit lies
    outside what WEP protects) is refused; a frame without the bit whose body is laid out as
    A-MSDU subframes is one 802.3 frame (a length frame) and never its inner packets;
  - a replay: a frame again with the Retry bit and its sequence and fragment number (IEEE
    802.11 duplicate detection, which the chip does before the driver: the copy never comes
    in, so it leaves no count);
  - plaintext data on the WEP BSS;
  - a stranger's data gets a deauthentication with reason 6; a station that only
    authenticated (its Authentication crafted too) gets a disassociation with reason 7;
  - data without To-DS.
Every attack frame carries a numbered MSDU of the run's own shape, so the host counts any that
reaches it as misdelivered and the run fails; well-formed control frames (not numbered: the
host counts them as `other`) prove the path delivers. The receive counts must be exactly what
the frames ask for, no more. Not covered here, because the access point runs open and WEP only
(its WPA modes wait for its authenticator) and admits no station to two-frame aggregation:
TKIP frames shorter than their MIC, Michael failures, packet-number replays and aggregate
lengths below 14, which tests/ap/ap_rx_data_test.cpp covers at the unit level.
Every run leaks nothing and leaves no thread behind.
"""
import os
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wifi_attack_crypto import rc4  # noqa: E402
from wlan_capture import board_address, run_ap, scripted_station, tshark, verdict, write_injection  # noqa: E402

from scapy.all import Dot11  # noqa: E402

QXSIM = sys.argv[1]
CHIPS = ["C3E4", "E1F6"]
WEP_KEY = bytes.fromhex("0102030405")
STEP_US = 40000                  # between crafted frames: each answer goes out before the next
TO_DS, MORE_FRAGMENTS, RETRY, PROTECTED = 0x01, 0x04, 0x08, 0x40
DATA, QOS_DATA = 0, 8
AMSDU_PRESENT = 0x80
RFC1042 = bytes.fromhex("aaaa03000000")
NUMBERED_ETHERTYPE = 0x88B5      # the run's numbered MSDUs (sim/peers/scripted_station_frames)
STRANGER = "02:66:00:00:00:09"
AUTH_ONLY = "02:66:00:00:00:08"
failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def mac(text):
    return bytes.fromhex(text.replace(":", ""))


def snap(ethertype):
    return RFC1042 + ethertype.to_bytes(2, "big")


def numbered(number, length=60):
    """A numbered MSDU: the LLC/SNAP header, the number little-endian, then number + i."""
    return snap(NUMBERED_ETHERTYPE) + number.to_bytes(4, "little") + bytes((number + i) & 0xFF
                                                                            for i in range(4, length))


def ip_body(seed, length=40):
    return snap(0x0800) + bytes((seed + i) & 0xFF for i in range(length))


def header(subtype, src, ap, da, seq, frag=0, flags=TO_DS):
    return bytes(Dot11(type=2, subtype=subtype, FCfield=flags, addr1=ap, addr2=src, addr3=da, SC=seq << 4 | frag))


def qos(tid, amsdu=False):
    return bytes([tid | (AMSDU_PRESENT if amsdu else 0), 0])


def subframe(da, sa, data, pad=False):
    s = mac(da) + mac(sa) + len(data).to_bytes(2, "big") + data
    return s + bytes(-len(s) % 4 if pad else 0)


def wep_seal(frame, header_length, iv):
    """The frame with its Protected bit set, IV and key id 0 behind the header, body and ICV in RC4."""
    head = bytearray(frame[:header_length])
    head[1] |= PROTECTED
    body = frame[header_length:]
    icv = zlib.crc32(body).to_bytes(4, "little")
    return bytes(head) + iv + b"\x00" + rc4(iv + WEP_KEY, body + icv)


class Plan:
    """The crafted frames in order, with the counts each should leave in the report's `rx` (or
    `rx.dropped`, keys "dropped.CAUSE") and in `host.other`."""

    def __init__(self, wep):
        self.wep = wep
        self.frames = []
        self.expected = {}
        self.askers = {}          # each count's frames, by name
        self.seq = 100
        self.iv = 0x102030

    def add(self, name, frame, counts, header_length=None):
        if self.wep and header_length is not None:
            self.iv += 1
            frame = wep_seal(frame, header_length, self.iv.to_bytes(3, "big"))
        self.frames.append(frame)
        for key, n in counts.items():
            self.expected[key] = self.expected.get(key, 0) + n
            self.askers.setdefault(key, []).append(name)

    def next_seq(self):
        self.seq += 1
        return self.seq


def crafted(ap, wep):
    sta = scripted_station(1)
    p = Plan(wep)
    seal = 24 if wep else None               # header length of a sealed data frame; None: clear
    qseal = 26 if wep else None

    p.add("control: data to the host", header(DATA, sta, ap, ap, p.next_seq()) + ip_body(1),
          {"indicated": 1, "other": 1}, seal)
    p.add("control: QoS data to the host", header(QOS_DATA, sta, ap, ap, p.next_seq()) + qos(5) + ip_body(2),
          {"indicated": 1, "other": 1}, qseal)
    # A QoS Data frame of 25 bytes: one byte short of its QoS control.
    p.add("MPDU shorter than its headers", header(QOS_DATA, sta, ap, ap, p.next_seq()) + b"\x00",
          {"short_frames": 1})

    seq = p.next_seq()
    big = numbered(1, 2400 - 8)
    p.add("first fragment of 2400 body bytes", header(DATA, sta, ap, ap, seq, 0, TO_DS | MORE_FRAGMENTS) + big,
          {"dropped.fragment": 1}, seal)
    p.add("the fragment after it", header(DATA, sta, ap, ap, seq, 1) + bytes(100),
          {"dropped.fragment": 1}, seal)

    cut = subframe(ap, sta, RFC1042 + b"\x08")
    p.add("A-MSDU subframe shorter than its LLC/SNAP header",
          header(QOS_DATA, sta, ap, ap, p.next_seq()) + qos(0, amsdu=True) + cut, {"short_subframes": 1}, qseal)
    forged = header(QOS_DATA, sta, ap, ap, p.next_seq()) + qos(0) + numbered(2)
    if wep:
        # The A-MSDU bit set on the sealed frame: WEP does not cover the QoS control.
        forged = bytearray(wep_seal(forged, 26, (0x5A5A5A).to_bytes(3, "big")))
        forged[24] |= AMSDU_PRESENT
        p.add("A-MSDU bit flipped on a protected frame", bytes(forged), {"dropped.amsdu": 1})
    else:
        p.add("ordinary MSDU with the A-MSDU bit", header(QOS_DATA, sta, ap, ap, p.next_seq()) + qos(0, amsdu=True) +
              numbered(3), {"dropped.amsdu": 1})
    inner = subframe(ap, sta, numbered(4), pad=True) + subframe(ap, sta, numbered(5))
    p.add("A-MSDU subframes in a frame without the bit",
          header(QOS_DATA, sta, ap, ap, p.next_seq()) + qos(0) + inner, {"indicated": 1, "other": 1}, qseal)

    seq = p.next_seq()
    p.add("control: a frame its replay repeats", header(DATA, sta, ap, ap, seq) + ip_body(3),
          {"indicated": 1, "other": 1}, seal)
    p.add("its replay with the Retry bit", header(DATA, sta, ap, ap, seq, 0, TO_DS | RETRY) + ip_body(3),
          {}, seal)

    if wep:
        p.add("plaintext data on the WEP BSS", header(DATA, sta, ap, ap, p.next_seq()) + numbered(6),
              {"dropped.plaintext": 1})

    # Who may send is settled before protection: these two go in the clear on either BSS.
    p.add("a stranger's data", header(DATA, STRANGER, ap, ap, p.next_seq()) + numbered(7), {"class_errors": 1})
    auth = bytes(Dot11(type=0, subtype=11, addr1=ap, addr2=AUTH_ONLY, addr3=ap)) + bytes([0, 0, 1, 0, 0, 0])
    p.add("an Authentication (open system)", auth, {})
    p.add("data of a station only authenticated", header(DATA, AUTH_ONLY, ap, ap, p.next_seq()) + numbered(8),
          {"class_errors": 1})
    p.add("data without To-DS", header(DATA, sta, ap, ap, p.next_seq(), 0, 0) + numbered(9), {"not_to_ds": 1}, seal)
    return p


# The report's receive counts the check holds to what the frames ask (all others stay 0).
RX_KEYS = ["indicated", "relayed", "eapol", "not_to_ds", "class_errors", "short_frames", "short_subframes",
           "privacy_filtered", "no_wds_link"]


def counts_of(report):
    got = {k: report["rx"][k] for k in RX_KEYS}
    got.update({f"dropped.{k}": v for k, v in report["rx"]["dropped"].items()})
    got["other"] = report["host"]["other"]
    return got


def check_air(where, air, ap, sta):
    """The access point's refusals on the air (first transmissions), and the crafted frames as
    tshark dissects them."""
    answers = tshark(air, ["wlan.fc.type_subtype", "wlan.da", "wlan.fixed.reason_code"],
                     ["-Y", f"(wlan.fc.type_subtype == 0x000a || wlan.fc.type_subtype == 0x000c) && "
                            f"wlan.sa == {ap} && wlan.fc.retry == 0"])
    got = sorted((int(r["wlan.fc.type_subtype"], 0), r["wlan.da"], int(r["wlan.fixed.reason_code"], 0))
                 for r in answers)
    want = sorted([(0x0C, STRANGER, 6), (0x0A, AUTH_ONLY, 7)])
    if got != want:
        fail(where, f"refusals (subtype, station, reason) {got}, expected {want}")
    rows = tshark(air, ["wlan.qos.amsdupresent", "wlan.frag", "wlan.fc.frag", "frame.len", "radiotap.length"],
                  ["-Y", f"wlan.ta == {sta} && wlan.fc.type == 2"])
    if not any(r["wlan.qos.amsdupresent"] in ("1", "True") for r in rows):
        fail(where, "tshark finds no crafted frame with the A-MSDU bit")
    oversized = [r for r in rows if r["wlan.fc.frag"] in ("1", "True") and r["wlan.frag"] in ("", "0") and
                 int(r["frame.len"]) - int(r["radiotap.length"]) - 24 > 2346]
    if not oversized:
        fail(where, "tshark finds no first fragment over 2346 body bytes")


def check(tmp, chip, wep):
    security = "wep" if wep else "open"
    where = f"{chip} {security}"
    ap = board_address(chip)
    sta = scripted_station(1)
    plan = crafted(ap, wep)
    inject = os.path.join(tmp, f"{chip}-{security}-inject.pcap")
    air = os.path.join(tmp, f"{chip}-{security}-air.pcap")
    write_injection(inject, plan.frames, STEP_US)
    args = ["--chip", chip, "--ssid", "lab", "--security", security, "--sta", "wmm=1", "--frames", "0",
            "--seconds", "0", "--inject-pcap", inject, "--air-pcap", air]
    if wep:
        args += ["--key", WEP_KEY.hex()]
    report = run_ap(QXSIM, args, where, failures, timeout=300)
    if report is None:
        return
    if report["bssid"] != ap:
        fail(where, f"the access point is {report['bssid']}, the frames went to {ap}")
    if report["frames_injected"] != len(plan.frames):
        fail(where, f"{report['frames_injected']} of {len(plan.frames)} frames injected")
    station = report["stations"][0] if report["stations"] else {}
    if station.get("addr") != sta or station.get("state") != "associated":
        fail(where, f"the scripted station is not {sta}, associated to the end: {station}")
    if report["host"]["misdelivered"] or report["host"]["received"]:
        fail(where, f"numbered attack frames reached the host: {report['host']}")
    got = counts_of(report)
    for key in sorted(set(got) | set(plan.expected)):
        if got.get(key, 0) != plan.expected.get(key, 0):
            fail(where, f"{key} {got.get(key, 0)}, expected {plan.expected.get(key, 0)} "
                        f"(from: {', '.join(plan.askers.get(key, ['none']))})")
    check_air(where, air, ap, sta)
    print(f"{where}: {len(plan.frames)} crafted frames", flush=True)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for chip in CHIPS:
            for wep in (False, True):
                check(tmp, chip, wep)
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
