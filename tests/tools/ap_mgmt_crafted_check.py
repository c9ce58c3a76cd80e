#!/usr/bin/env python3
"""Crafted management frames at the access point, built here with scapy from IEEE 802.11 and
played on the air with `qxsim ap --inject-pcap` after a script of malformed set requests; the
access point's answers are read from the air capture with tshark, its event log from the JSON.

Each case is one fault the receive, shared-key, admission or set-request rules mend:
  - an Authentication too short for its fixed fields, and a protected one too short for its IV
    field and ICV, get no answer;
  - an association request with a 255-byte WPS element and a 255-byte P2P element is admitted
    (status 0) with its elements read whole;
  - shared key: every challenge is 128 bytes and differs from the others; a frame 3 with the
    wrong text gets status 15 and deletes the station, so its second copy gets status 1 (one
    answer per challenge); a frame 3 sealed with another key gets status 15 as well; a frame 3
    after another station's frame 1 gets status 1;
  - a sequence 2 sent to the access point and algorithm 2 get no answer;
  - a station's Disassociation is logged as DISASSOC;
  - set requests too short for what they carry, or with out-of-range values, are refused and
    the access point keeps serving its scripted station.
A second run sets a 2-second idle time-out through the access point's record: the silent
scripted station is aged out (AGEOUT in the event log), and the access point's receiver
timeline has a sample for each second.
A third stops and starts the access point 50 times by its requests (51 START events).
Every run leaks nothing and leaves no thread behind.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wifi_attack_crypto import rc4  # noqa: E402
from wlan_capture import board_address, run_ap, verdict, write_injection  # noqa: E402
import zlib  # noqa: E402

from scapy.all import Dot11  # noqa: E402

QXSIM = sys.argv[1]
# A chip that leaves WEP to its hardware (which knows only the keys of stations in its table),
# and an E1F6-class chip, whose driver opens what the hardware did not.
CHIPS = {"C3E4": False, "E1B5": True}
WEP_KEY = bytes.fromhex("0102030405")
OTHER_KEY = bytes.fromhex("0102030406")
STEP_US = 40000                # between crafted frames: each answer goes out before the next
failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def sta(n):
    return f"02:66:00:00:00:{n:02x}"


def le16(v):
    return v.to_bytes(2, "little")


def element(eid, body):
    return bytes([eid, len(body)]) + body


def mgmt(subtype, src, ap, body, protected=False):
    frame = Dot11(type=0, subtype=subtype, addr1=ap, addr2=src, addr3=ap, FCfield=0x40 if protected else 0)
    return bytes(frame) + body


def auth_body(alg, seq, text=b""):
    return le16(alg) + le16(seq) + le16(0) + (element(16, text) if text else b"")


def wep_seal(key, key_id, body):
    iv = bytes([0x10, 0x20, 0x30])
    icv = zlib.crc32(body).to_bytes(4, "little")
    return iv + bytes([key_id << 6]) + rc4(iv + key, body + icv)


def crafted_frames(ap, software_wep):
    """The frames in the order they go out, and what the access point must answer each station."""
    wps = element(221, bytes.fromhex("0050f204") + bytes(range(251)))
    p2p = element(221, bytes.fromhex("506f9a09") + bytes(251))
    assoc = le16(0x0011) + le16(10) + element(0, b"lab") + element(1, bytes([0x82, 0x84, 0x8B, 0x96])) + wps + p2p
    zero_text = bytes(128)
    frames = [
        mgmt(11, sta(1), ap, le16(0) + le16(1)),                         # cut after the sequence
        mgmt(11, sta(2), ap, bytes([0x10, 0x20, 0x30]), protected=True),  # shorter than IV + ICV
        mgmt(11, sta(3), ap, auth_body(0, 1)),
        mgmt(0, sta(3), ap, assoc),
        mgmt(11, sta(4), ap, auth_body(1, 1)),
        mgmt(11, sta(4), ap, wep_seal(WEP_KEY, 0, auth_body(1, 3, zero_text)), protected=True),
        mgmt(11, sta(4), ap, wep_seal(WEP_KEY, 0, auth_body(1, 3, zero_text)), protected=True),
        mgmt(11, sta(5), ap, auth_body(1, 1)),
        mgmt(11, sta(5), ap, wep_seal(OTHER_KEY, 0, auth_body(1, 3, zero_text)), protected=True),
        mgmt(11, sta(6), ap, auth_body(1, 1)),
        mgmt(11, sta(7), ap, auth_body(1, 1)),
        mgmt(11, sta(6), ap, wep_seal(WEP_KEY, 0, auth_body(1, 3, zero_text)), protected=True),
        mgmt(11, sta(8), ap, auth_body(0, 2)),
        mgmt(11, sta(9), ap, auth_body(2, 1)),
        mgmt(10, sta(3), ap, le16(8)),
    ]
    # Per station: its Authentication answers (sequence, status) in order; its association status.
    # The second copy of a failed frame 3 finds the station deleted: status 1 where the driver
    # opens the frame; a hardware-only chip no longer holds the station's key, so the frame
    # stays sealed and unreadable and gets no answer. Sequences 2 and 4 are refused before the
    # authentication machine, as is algorithm 2.
    expected_auth = {
        sta(1): [], sta(2): [], sta(3): [(2, 0)], sta(4): [(2, 0), (4, 15)] + ([(4, 1)] if software_wep else []),
        sta(5): [(2, 0), (4, 15)], sta(6): [(2, 0), (4, 1)], sta(7): [(2, 0)], sta(8): [], sta(9): [],
    }
    return frames, expected_auth


# Set requests the access point must refuse (name, oid, bytes): lengths short of what they
# carry, values out of range.
def malformed_sets():
    wep = (25).to_bytes(4, "little") + (0x80000000).to_bytes(4, "little") + (13).to_bytes(4, "little") + bytes(8)
    key = (48).to_bytes(4, "little") + (0xC0000000).to_bytes(4, "little") + (16).to_bytes(4, "little") + bytes(29)
    return [
        ("add-WEP shorter than 12 + KeyLength", 0x0D810113, wep),
        ("add-key shorter than 32 + KeyLength", 0x0D81011D, key),
        ("rekey of 7 bytes", 0x0DF10114, bytes(7)),
        ("PHY mode of 3 bytes", 0x0DF1010C, bytes(3)),
        ("authentication mode 0x80000000", 0x0D810118, (0x80000000).to_bytes(4, "little")),
        ("encryption status 0xFFFFFFFF", 0x0D81011B, (0xFFFFFFFF).to_bytes(4, "little")),
    ]


def tshark(pcap, fields, display_filter, key=None):
    args = ["tshark", "-r", pcap, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=f", "-Y", display_filter]
    if key:
        args += ["-o", "wlan.enable_decryption:TRUE", "-o", f"uat:80211_keys:\"wep\",\"{key.hex()}\""]
    for f in fields:
        args += ["-e", f]
    out = subprocess.run(args, capture_output=True, text=True, timeout=120)
    return [dict(zip(fields, line.split("\t"))) for line in out.stdout.splitlines()]


def malformed(pcap, ap):
    out = subprocess.run(["tshark", "-r", pcap, "-Y", f"_ws.malformed && wlan.ta == {ap}"], capture_output=True,
                         text=True, timeout=120)
    return out.stdout.strip()


def check_crafted(tmp, chip, software_wep):
    where = f"{chip} crafted"
    ap = board_address(chip)
    frames, expected_auth = crafted_frames(ap, software_wep)
    inject = os.path.join(tmp, f"{chip}-inject.pcap")
    air = os.path.join(tmp, f"{chip}-air.pcap")
    script = os.path.join(tmp, f"{chip}-script.txt")
    write_injection(inject, frames, STEP_US)
    sets = malformed_sets()
    with open(script, "w") as f:
        for _, oid, value in sets:
            f.write(f"set 0x{oid:08X} hex:{value.hex()}\n")
    report = run_ap(QXSIM, ["--chip", chip, "--ssid", "lab", "--security", "wep", "--key", WEP_KEY.hex(), "--sta", "count=1",
                            "--frames", "0", "--seconds", "0", "--script", script, "--inject-pcap", inject, "--air-pcap", air],
                    where, failures, timeout=600)
    if report is None:
        return
    if report["bssid"] != ap:
        fail(where, f"the access point is {report['bssid']}, the frames went to {ap}")
    if report["frames_injected"] != len(frames):
        fail(where, f"{report['frames_injected']} of {len(frames)} frames injected")
    for (name, _, _), answer in zip(sets, report["script"]):
        if answer["status"] == "0x00000000" or not answer["completed"]:
            fail(where, f"the set request '{name}' was answered {answer['status']}")
    scripted = [s for s in report["stations"] if s["kind"] == "scripted"]
    if not scripted or scripted[0]["state"] != "associated":
        fail(where, f"the scripted station did not stay associated after the refused sets: {scripted}")
    bad = malformed(air, ap)
    if bad:
        fail(where, "tshark finds malformed frames of the access point:\n" + bad)

    # The access point's first transmission of each answer (retries left out).
    rows = tshark(air, ["wlan.da", "wlan.fixed.auth_seq", "wlan.fixed.status_code", "wlan.tag.challenge_text"],
                  f"wlan.fc.type_subtype == 0x000b && wlan.sa == {ap} && wlan.fc.retry == 0")
    answers = {}
    challenges = []
    for r in rows:
        answers.setdefault(r["wlan.da"], []).append((int(r["wlan.fixed.auth_seq"], 0),
                                                      int(r["wlan.fixed.status_code"], 0)))
        text = r.get("wlan.tag.challenge_text", "").replace(":", "")
        if text:
            challenges.append(text)
    for station, expected in expected_auth.items():
        got = answers.get(station, [])
        if got != expected:
            fail(where, f"{station}: authentication answers {got}, expected {expected}")
    if len(challenges) != 4 or len(set(challenges)) != 4 or any(len(c) != 256 for c in challenges):
        fail(where, f"challenges {challenges}: four different 128-byte texts expected")

    assoc = tshark(air, ["wlan.fixed.status_code", "wlan.fixed.aid"],
                   f"wlan.fc.type_subtype == 0x0001 && wlan.da == {sta(3)} && wlan.fc.retry == 0")
    if len(assoc) != 1 or int(assoc[0]["wlan.fixed.status_code"], 0) != 0:
        fail(where, f"association with whole WPS and P2P elements answered {assoc}")
    events = [(e["code"], e["addr"]) for e in report["events"]]
    for wanted in [("START", ap), ("ASSOC", sta(3)), ("DISASSOC", sta(3))]:
        if wanted not in events:
            fail(where, f"event {wanted} missing from {events}")


def check_age_out(tmp):
    where = "age-out"
    script = os.path.join(tmp, "ageout.txt")
    record = bytearray(32)
    record[24:26] = le16(2)
    with open(script, "w") as f:
        f.write(f"set 0x0DF1010F hex:{record.hex()}\nwait 4\n")
    report = run_ap(QXSIM, ["--chip", "E1B5", "--ssid", "lab", "--security", "open", "--sta", "count=1", "--frames", "0",
                            "--seconds", "0", "--script", script], where, failures, timeout=600)
    if report is None:
        return
    # The run stays up over 4 virtual seconds: the access point's receiver is sampled each.
    seconds = report["timeline"][0]["seconds"] if report["timeline"] else []
    if len(seconds) < 4 or any(b["clock"] <= a["clock"] for a, b in zip(seconds, seconds[1:])):
        fail(where, f"timeline of {len(seconds)} seconds: {[s['clock'] for s in seconds]}")
    station = report["stations"][0]["addr"] if report["stations"] else None
    if ("AGEOUT", station) not in [(e["code"], e["addr"]) for e in report["events"]]:
        fail(where, f"no AGEOUT for {station} in {report['events']}")


def check_cycles(tmp):
    """Fifty stops and starts of the access point by its requests leak nothing."""
    where = "50 cycles"
    script = os.path.join(tmp, "cycles.txt")
    with open(script, "w") as f:
        for _ in range(50):
            f.write("set OID_QX_OP_MODE_SET u32:0\nwait 0.05\nset OID_QX_OP_MODE_SET u32:1\nwait 0.05\n"
                    "set OID_802_11_SSID ssid:lab\nwait 0.1\n")
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--sta", "count=1", "--frames", "0",
                            "--seconds", "0", "--script", script], where, failures, timeout=600)
    if report is None:
        return
    if len(report["script"]) != 150 or any(q["status"] != "0x00000000" for q in report["script"]):
        fail(where, f"requests answered {sorted(set(q['status'] for q in report['script']))}")
    starts = [e for e in report["events"] if e["code"] == "START"]
    if len(starts) != 51:
        fail(where, f"{len(starts)} START events, 51 expected")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for chip, software_wep in CHIPS.items():
            check_crafted(tmp, chip, software_wep)
        check_age_out(tmp)
        check_cycles(tmp)
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
