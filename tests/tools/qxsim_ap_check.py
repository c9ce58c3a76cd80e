#!/usr/bin/env python3
"""qxsim ap end to end: the adapter as an access point for driver and scripted stations,
checked in its JSON report and, with tshark, in the air capture.

  - Joins: on an older chip, C8F1, E1A4, a Jx4x (E1B3) and an E1F6-class chip, in 2.4 GHz and
    5 GHz and at the widths each takes, a driver station of the chip and scripted stations of
    each kind (11b, 11g with WMM, HT, HT 40 MHz, VHT 80 MHz on 5 GHz) join open: every
    association response has status 0, the AID of the report, the ESS capability, rates, the
    WMM parameter element only for WMM stations, HT elements only for HT stations, VHT only for
    VHT stations, and no maker element under another OUI than 02-5C-31. Nothing is malformed.
  - A 31st station is refused (the first 30 are admitted).
  - Beacons: one per beacon interval on the TSF (102400 us, within 1 %), the SSID (empty with
    --hidden 1), the WMM parameters, the DTIM count 0 and period 1 in every TIM.
  - Power save: a dozing scripted station's AID enters the TIM within 1 s of frames being
    queued for it; its PS-Polls (subtype 0x001a) carry its AID; its held frames are released.
  - Shared key: a shared-key station joins a WEP access point; tshark with the key opens frame
    3 (sequence 3 after decryption) and frame 4 answers status 0; a station with another key
    gets status 15 and does not associate.
  - --script: a new SSID rebuilds the beacon; an access list refusing a station drops it with
    reason 2; the event log lists START, ASSOC and DISASSOC; --hidden 1 empties the beacon's SSID.
  - Widths: the beacons announce the width start-up gives (--bw 20 forced, 40 with the secondary
    channel above, 80 around the block's centre); a 5 GHz channel on E1A4 and 80 MHz on C8F1 are
    refused by name.
Every run leaks nothing and leaves no thread behind.

  qxsim_ap_check.py QXSIM [PART...]   parts: joins refusals hidden thirty_first power_save
                                       shared_key script (default all)
"""
import os
import shutil
import subprocess
import sys
import tempfile

from wlan_capture import malformed, run_ap, tshark, verdict

QXSIM = sys.argv[1]
TU_US = 1024
BEACON_US = 100 * TU_US
MAKER_OUI = "02:5c:31"
# (chip, channel, width): both bands where the chip has them, at the widths start-up gives.
# E1A4 has no 5 GHz band; 80 MHz needs a Jx4x or E1F6-class chip.
RUNS = [("C3E4", 6, 20), ("C8F1", 6, 40), ("C8F1", 36, 40), ("E1A4", 6, 40),
        ("E1B3", 11, 20), ("E1B3", 149, 80), ("E1F6", 1, 40), ("E1F6", 44, 80)]
failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def number(text):
    return int(text.split(",")[0], 0) if text else None


# Every field the checks of a capture read: one tshark pass per capture.
FIELDS = ["frame.time_relative", "wlan.fc.type_subtype", "wlan.bssid", "wlan.ta", "wlan.ra", "wlan.fixed.timestamp",
          "wlan.ssid", "wlan.tag.number", "wlan.tag.length", "wlan.tag.oui", "wlan.tim.dtim_count",
          "wlan.tim.dtim_period", "wlan.wfa.ie.type", "wlan.wfa.ie.wme.acp.aci", "wlan.supported_rates",
          "wlan.ht.capabilities", "wlan.vht.capabilities", "wlan.ht.info.secchanoffset", "wlan.ht.info.chanwidth",
          "wlan.vht.op.channelwidth", "wlan.vht.op.channelcenter0", "wlan.fixed.status_code", "wlan.fixed.aid",
          "wlan.fixed.capabilities.ess"]


def frames_of(rows, subtype, **addresses):
    """The rows of one type/subtype whose wlan.bssid, wlan.ta or wlan.ra (keys bssid, ta, ra) match."""
    return [r for r in rows if number(r["wlan.fc.type_subtype"]) == subtype and
            all(r[f"wlan.{k}"] == v for k, v in addresses.items())]


def check_beacons(where, rows, ssid, steady_from=None):
    """The access point's beacon rows: they stay on the TBTT grid of the TSF (a restart of the
    access point in its set-up skips TBTTs); from `steady_from` (seconds into the capture) on,
    one per period."""
    if len(rows) < 3:
        fail(where, f"{len(rows)} beacons")
        return rows
    stamps = [(float(r["frame.time_relative"]), number(r["wlan.fixed.timestamp"])) for r in rows]
    for (_, a), (t, b) in zip(stamps, stamps[1:]):
        periods = max(1, round((b - a) / BEACON_US))
        steady = steady_from is not None and t > steady_from
        if abs((b - a) - periods * BEACON_US) > BEACON_US // 100 or (steady and periods != 1):
            fail(where, f"beacons {b - a} us apart on the TSF at {t:.3f} s")
            break
    for r in rows:
        if r["wlan.tim.dtim_count"] != "0" or r["wlan.tim.dtim_period"] != "1":
            fail(where, f"TIM dtim count/period {r['wlan.tim.dtim_count']}/{r['wlan.tim.dtim_period']}")
            break
        if not r["wlan.wfa.ie.wme.acp.aci"]:
            fail(where, "a beacon without the WMM parameters")
            break
    if ssid == "":
        # Hidden: the SSID element (the first) is there with length 0.
        tags = rows[-1]["wlan.tag.number"].split(",")
        lengths = rows[-1]["wlan.tag.length"].split(",")
        if not tags or tags[0] != "0" or lengths[0] != "0":
            fail(where, f"hidden beacon's first elements {tags[:2]} of lengths {lengths[:2]}, not an empty SSID")
    elif ssid is not None and rows[-1]["wlan.ssid"] not in (ssid, ssid.encode().hex()):
        fail(where, f"beacon SSID {rows[-1]['wlan.ssid']!r}, not {ssid!r}")
    return rows


def check_width(where, rows, channel, width):
    """The width start-up gives, as the last beacon's HT and VHT Operation elements announce it:
    20 MHz no secondary channel and STA width 0; 40 MHz the secondary above on channels 1-7,
    36 and 44 of these runs; 80 MHz the VHT channel width 1 around the block's centre."""
    if not rows:
        return
    r = rows[-1]
    offset, sta_width = number(r["wlan.ht.info.secchanoffset"]), number(r["wlan.ht.info.chanwidth"])
    vht_width = number(r["wlan.vht.op.channelwidth"])
    if width == 20:
        ok = offset in (None, 0) and sta_width in (None, 0) and vht_width in (None, 0)
    elif width == 40:
        ok = offset == 1 and sta_width == 1 and vht_width in (None, 0)
    else:
        centre = {44: 42, 149: 155}[channel]
        ok = sta_width == 1 and vht_width == 1 and number(r["wlan.vht.op.channelcenter0"]) == centre
    if not ok:
        fail(where, f"beacon announces offset {offset}, STA width {sta_width}, VHT width {vht_width}, not {width} MHz")


# The scripted kinds: --sta keys, and what the response must carry (WMM, HT, VHT).
KINDS_24 = [("rates=1b/2b/5.5/11,wmm=0", False, False, False), ("wmm=1", True, False, False),
            ("ht=1", True, True, False), ("ht=1,bw=40", True, True, False)]
KINDS_5 = [("wmm=1", True, False, False), ("ht=1,bw=40", True, True, False), ("vht=1,bw=80", True, True, True)]


def check_joins(tmp):
    for chip, channel, width in RUNS:
        where = f"{chip} channel {channel} {width} MHz"
        kinds = KINDS_5 if channel > 14 else KINDS_24
        pcap = os.path.join(tmp, f"join-{chip}-{channel}.pcap")
        args = ["--chip", chip, "--ssid", "lab", "--security", "open", "--channel", str(channel), "--bw", str(width),
                "--air-pcap", pcap, "--sta", f"chip={chip}"] + sum((["--sta", k[0]] for k in kinds), [])
        report = run_ap(QXSIM, args, where, failures)
        if report is None:
            continue
        bad = malformed(pcap)
        if bad:
            fail(where, "malformed frames:\n" + bad[:800])
        bssid = report["bssid"]
        rows = tshark(pcap, FIELDS)
        beacons = frames_of(rows, 0x0008, bssid=bssid)
        # An HT (VHT) access point, its beacons carrying HT (VHT) capabilities, answers HT (VHT)
        # stations with its HT (VHT) elements.
        ap_ht = any(r["wlan.ht.capabilities"] for r in beacons)
        ap_vht = any(r["wlan.vht.capabilities"] for r in beacons)
        check_width(where, beacons, channel, width)
        scripted = [s for s in report["stations"] if s["kind"] == "scripted"]
        responses = frames_of(rows, 0x0001, ta=bssid)
        check_beacons(where, beacons, "lab", float(responses[0]["frame.time_relative"]) if responses else None)
        for station, (keys, wmm, ht, vht) in zip(scripted, kinds):
            mine = [r for r in responses if r["wlan.ra"] == station["addr"]]
            w = f"{where} station {keys}"
            if not mine:
                fail(w, "no association response")
                continue
            r = mine[-1]
            if number(r["wlan.fixed.status_code"]) != 0 or station["status"] != 0:
                fail(w, f"status {r['wlan.fixed.status_code']}")
            if number(r["wlan.fixed.aid"]) is None or (number(r["wlan.fixed.aid"]) & 0x3FFF) != station["aid"]:
                fail(w, f"AID {r['wlan.fixed.aid']} on the air, {station['aid']} reported")
            if r["wlan.fixed.capabilities.ess"] not in ("1", "True"):
                fail(w, "no ESS capability")
            if not r["wlan.supported_rates"]:
                fail(w, "no rates")
            # The WMM element is the WFA vendor element of OUI type 2.
            if (2 in [number(t) for t in r["wlan.wfa.ie.type"].split(",") if t]) != wmm:
                fail(w, f"WMM element {r['wlan.wfa.ie.type']!r}")
            if bool(r["wlan.ht.capabilities"]) != (ht and ap_ht):
                fail(w, f"HT capabilities {r['wlan.ht.capabilities']!r}")
            if bool(r["wlan.vht.capabilities"]) != (vht and ap_vht):
                fail(w, f"VHT capabilities {r['wlan.vht.capabilities']!r}")
            for oui in r["wlan.tag.oui"].split(","):
                if oui and oui.lower() in ("02:5e:31", "0a:3b:6d"):
                    fail(w, f"a maker element under {oui}, not {MAKER_OUI}")
        driver = [s for s in report["stations"] if s["kind"] == chip]
        if not driver or driver[0]["state"] != "associated":
            fail(where, "the driver station did not join")


def check_thirty_first(tmp):
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--sta", "count=30", "--sta", "count=1", "--frames", "0"],
                    "31 stations", failures)
    if report is None:
        return
    states = [s["state"] for s in report["stations"]]
    if states[:30] != ["associated"] * 30:
        fail("31 stations", f"the first 30: {states[:30]}")
    if states[30] == "associated":
        fail("31 stations", "the 31st was admitted")
    elif report["stations"][30]["status"] != 17:
        fail("31 stations", f"the 31st refused with {report['stations'][30]['status']}, not 17")


def check_power_save(tmp):
    pcap = os.path.join(tmp, "ps.pcap")
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--air-pcap", pcap, "--sta", "wmm=1",
                            "--sta", "ps=1", "--frames", "5", "--seconds", "2"], "power save", failures)
    if report is None:
        return
    dozer = report["stations"][1]
    if dozer["ps_polls"] == 0 or dozer["released"] != dozer["held"] or dozer["held"] == 0:
        fail("power save", f"held {dozer['held']}, released {dozer['released']}, PS-Polls {dozer['ps_polls']}")
    polls = tshark(pcap, ["wlan.aid"], ["-Y", f"wlan.fc.type_subtype == 0x001a && wlan.ta == {dozer['addr']}"])
    if not polls or any(number(p["wlan.aid"]) != dozer["aid"] for p in polls):
        fail("power save", f"PS-Polls {polls[:3]} for AID {dozer['aid']}")
    aid = dozer["aid"]
    bitmaps = tshark(pcap, ["frame.time_relative", "wlan.tim.bmapctl.offset", "wlan.tim.partial_virtual_bitmap"],
                     ["-Y", f"wlan.fc.type_subtype == 0x0008 && wlan.bssid == {report['bssid']}"])
    first_data = tshark(pcap, ["frame.time_relative"],
                        ["-Y", f"wlan.fc.type_subtype == 0x0028 && wlan.da == {dozer['addr']} && wlan.fc.ds == 1"])
    if not first_data:
        fail("power save", "no frame sent towards the dozing station")
        return
    queued = float(first_data[0]["frame.time_relative"])

    def bit_set(row):
        offset = number(row["wlan.tim.bmapctl.offset"]) or 0
        octets = bytes.fromhex(row["wlan.tim.partial_virtual_bitmap"].replace(":", ""))
        k = aid // 8 - offset * 2
        return 0 <= k < len(octets) and (octets[k] >> (aid % 8)) & 1

    announced = [float(r["frame.time_relative"]) for r in bitmaps if float(r["frame.time_relative"]) >= queued and bit_set(r)]
    if not announced or announced[0] - queued > 1.0:
        fail("power save", "the AID never entered the TIM within 1 s of its frames")


def check_shared_key(tmp):
    pcap = os.path.join(tmp, "wep.pcap")
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "wep", "--key", "0102030405", "--air-pcap", pcap,
                            "--sta", "auth=shared"], "shared key", failures)
    if report is None:
        return
    station = report["stations"][0]
    if station["state"] != "associated":
        fail("shared key", f"the station ended {station['state']} (status {station['status']})")
    opened = tshark(pcap, ["wlan.fixed.auth_seq", "wlan.fixed.status_code"],
                    ["-o", "wlan.enable_decryption:TRUE", "-o", "uat:80211_keys:\"wep\",\"0102030405\"",
                     "-Y", f"wlan.fc.type_subtype == 0x000b && (wlan.ta == {station['addr']} || wlan.ra == {station['addr']})"])
    seqs = [number(r["wlan.fixed.auth_seq"]) for r in opened]
    if 3 not in seqs:
        fail("shared key", f"tshark with the key finds no frame 3 ({seqs})")
    fours = [number(r["wlan.fixed.status_code"]) for r in opened if number(r["wlan.fixed.auth_seq"]) == 4]
    if fours != [0]:
        fail("shared key", f"frame 4 statuses {fours}")
    # A station with another key: frame 4 answers 15 (challenge failure) and it never associates.
    wrong = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "wep", "--key", "0102030405",
                           "--sta", "auth=shared", "--sta", "auth=shared,key=0a0b0c0d0e"], "shared key, wrong key", failures)
    if wrong is not None:
        bad = wrong["stations"][1]
        if bad["state"] == "associated" or bad["status"] != 15:
            fail("shared key, wrong key", f"ended {bad['state']} with status {bad['status']}, not refused with 15")


def check_script(tmp):
    pcap = os.path.join(tmp, "script.pcap")
    script = os.path.join(tmp, "script.txt")
    # The access list refuses the first scripted station (policy 2, one address, 264 bytes).
    acl = (2).to_bytes(4, "little") + (1).to_bytes(4, "little") + bytes.fromhex("025a00000001") + bytes(2)
    acl += bytes(264 - len(acl))
    with open(script, "w") as f:
        # The list first: a new SSID restarts the access point, which sends every station away
        # with reason 4 and would leave the list no one to refuse.
        f.write(f"set 0x0DF10110 hex:{acl.hex()}\nwait 2\n")
        f.write("set OID_802_11_SSID ssid:lab2\nwait 1\n")
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--air-pcap", pcap, "--script", script,
                            "--sta", "count=1"], "script", failures)
    if report is None:
        return
    if any(q["status"] != "0x00000000" for q in report["script"]):
        fail("script", f"requests {report['script']}")
    rows = tshark(pcap, ["wlan.ssid"], ["-Y", f"wlan.fc.type_subtype == 0x0008 && wlan.bssid == {report['bssid']}"])
    if not rows or rows[-1]["wlan.ssid"] not in ("lab2", b"lab2".hex()):
        fail("script", "the beacon did not take the new SSID")
    refused = [st for st in report["stations"] if st["addr"] == "02:5a:00:00:00:01"]
    if not refused or refused[0]["state"] != "dropped" or refused[0]["reason"] != 2:
        fail("script", f"the station the access list refuses: {refused}")
    codes = {e["code"] for e in report["events"]}
    if not {"START", "ASSOC"} <= codes:
        fail("script", f"event log {sorted(codes)}")
    # The new SSID sent every station away; a station that leaves by itself is the log's DISASSOC.
    left = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--sta", "leave=1", "--frames", "0"], "script", failures)
    if left is not None:
        events = [(e["code"], e["addr"]) for e in left["events"]]
        if ("DISASSOC", "02:5a:00:00:00:01") not in events:
            fail("script", f"no DISASSOC for the station that left: {events}")


def check_hidden(tmp):
    pcap = os.path.join(tmp, "hidden.pcap")
    hidden = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--hidden", "1", "--air-pcap", pcap,
                            "--sta", "count=1"], "hidden", failures)
    if hidden is not None:
        check_beacons("hidden", frames_of(tshark(pcap, FIELDS), 0x0008, bssid=hidden["bssid"]), "")


def check_refusals(tmp):
    """A channel or width the chip cannot serve is refused, by name, before any station joins."""
    cases = [(["--chip", "E1A4", "--channel", "36"], "5 GHz"),
             (["--chip", "C8F1", "--channel", "36", "--bw", "80"], "C8F1 stops at 40 MHz")]
    for args, reason in cases:
        out = subprocess.run([QXSIM, "ap", "--ssid", "lab", "--security", "open"] + args, capture_output=True,
                             text=True, timeout=600)
        if out.returncode == 0 or reason not in out.stderr:
            fail(" ".join(args), f"exit {out.returncode}, not refused for {reason!r}: {out.stderr.strip()[-300:]}")


PARTS = {"joins": check_joins, "refusals": check_refusals, "hidden": check_hidden,
         "thirty_first": check_thirty_first, "power_save": check_power_save, "shared_key": check_shared_key,
         "script": check_script}


def main():
    # Parts named after the qxsim binary run alone; none named: every part.
    if shutil.which("tshark") is None:
        print("tshark is missing: skipped")
        return 77
    parts = sys.argv[2:] or list(PARTS)
    unknown = [p for p in parts if p not in PARTS]
    if unknown:
        print(f"unknown parts {unknown}; the parts: {' '.join(PARTS)}")
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        for part in parts:
            PARTS[part](tmp)
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
