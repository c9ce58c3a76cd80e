#!/usr/bin/env python3
"""qxsim ap data end to end: frames between the host, the access point and its stations,
checked in the JSON report and, with tshark, in the air capture.

  - Each way and between stations: on an older chip, C8F1, E1A4, a Jx4x (E1B3) and an
    E1F6-class chip, in both bands, scripted stations of each kind (11b/g without WMM, WMM,
    HT, fragmenting, A-MSDU) pass --frames rounds: every frame reaches its receiver once
    (host to station, station to host, station to the next station relayed and not indicated;
    a frame to a driver station whose receiver was off for its link-up calibration is its own
    loss, counted in lost_receiver_off),
    the group frames are relayed and indicated; nothing is malformed; the access point's data
    frames to each kind match a table of tshark fields (wlan.fc.ds, wlan.qos.tid, wlan.frag,
    radiotap rate); the fragmenting station's frames arrive in fragments (wlan.frag).
  - WEP: with --security wep tshark with the key decrypts every data frame.
  - Power save: each PS-Poll of a dozing station brings one data frame, More Data set on every
    one but the last the station fetched; group frames follow a beacon announcing them
    (multicast bit) within one beacon period; the station counts no unasked or unannounced
    frame. A driver station in power save gets every frame once.
QX_AP_DATA_FRAMES (default 1000) sets the rounds; a smaller number makes the check fast.
Every run leaks nothing and leaves no thread behind. The check prints each case's verdict.
"""
import os
import sys
import tempfile

from wlan_capture import malformed, run_ap, tshark

QXSIM = sys.argv[1]
FRAMES = int(os.environ.get("QX_AP_DATA_FRAMES", "1000"))
BEACON_US = 100 * 1024
RUNS = [("C3E4", 6), ("C8F1", 6), ("C8F1", 36), ("E1A4", 6), ("E1B3", 11), ("E1B3", 149),
        ("E1F6", 1), ("E1F6", 44)]
# The stations of a run, and what the access point's data frames to each look like on the air:
# wlan.fc.ds 2 (FromDS), QoS data with TID 0 for the best-effort frames to a WMM station, plain
# data otherwise; an HT station at an MCS, the others at a legacy rate.
KINDS = [
    # (keys, QoS, HT)
    ("wmm=0", False, False),
    ("wmm=1", True, False),
    ("ht=1", True, True),
    ("frag=256", True, False),
    ("amsdu=1", True, False),
]
failures = []
results = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def case(name, ok):
    results.append((name, ok))
    print(f"{'pass' if ok else 'FAIL'}  {name}", flush=True)


def number(text):
    return int(text.split(",")[0], 0) if text else None


def counts_ok(where, report, stations):
    """Every frame once: nothing lost, duplicated or misdelivered; the host's frames delivered.
    A driver station gets frames from the host only: those it missed with its receiver off
    (lost_receiver_off, its link-up calibration) are the host's only lost frames."""
    before = len(failures)
    if not report["data_path"]:
        fail(where, "no frame went through the access point")
    host = report["host"]
    off = sum(s["lost_receiver_off"] for s in stations if s["kind"] != "scripted")
    if host["lost"] != off or host["duplicated"] or host["misdelivered"]:
        fail(where, f"host: {host}, missed with a receiver off {off}")
    if host["sent"] == 0 or host["delivered"] + off != host["sent"]:
        fail(where, f"host sent {host['sent']}, delivered {host['delivered']}, missed with a receiver off {off}")
    for s in stations:
        if s["kind"] != "scripted":
            continue
        if s["lost"] or s["duplicated"] or s["misdelivered"]:
            fail(where, f"{s['addr']}: lost {s['lost']}, duplicated {s['duplicated']}, misdelivered {s['misdelivered']}")
        if s["relayed"] == 0:
            fail(where, f"{s['addr']}: nothing relayed")
        if s["undecryptable"]:
            fail(where, f"{s['addr']}: {s['undecryptable']} undecryptable")
    return len(failures) == before


def check_each_way(tmp):
    for chip, channel in RUNS:
        where = f"{chip} ch{channel}"
        pcap = os.path.join(tmp, f"data-{chip}-{channel}.pcap")
        args = ["--chip", chip, "--ssid", "lab", "--security", "open", "--channel", str(channel),
                "--frames", str(FRAMES), "--air-pcap", pcap, "--sta", f"chip={chip}"]
        for keys, _, ht in KINDS:
            if channel > 14 and keys == "wmm=0":
                keys = "wmm=0,rates=6b/12b/24b/36/48/54"
            args += ["--sta", keys]
        report = run_ap(QXSIM, args, where, failures)
        if report is None:
            case(f"{where}: each way", False)
            continue
        case(f"{where}: every frame once each way, relayed, group frames", counts_ok(where, report, report["stations"]))
        bad = malformed(pcap)
        if bad:
            fail(where, f"malformed frames:\n{bad[:600]}")
        case(f"{where}: nothing malformed", not bad)
        bssid = report["bssid"]
        scripted = [s for s in report["stations"] if s["kind"] == "scripted"]
        table_ok = True
        for (keys, qos, ht), s in zip(KINDS, scripted):
            rows = tshark(pcap, ["wlan.fc.ds", "wlan.fc.type_subtype", "wlan.qos.tid", "wlan.frag",
                                 "radiotap.datarate", "radiotap.mcs.index", "radiotap.vht.mcs.0"],
                          ["-Y", f"wlan.fc.type == 2 && wlan.ta == {bssid} && wlan.ra == {s['addr']}"])
            data = [r for r in rows if number(r["wlan.fc.type_subtype"]) in (0x20, 0x28)]
            if not data:
                fail(where, f"{keys}: no data frame to it on the air")
                table_ok = False
                continue
            for r in data:
                want_subtype = 0x28 if qos else 0x20
                got = (number(r["wlan.fc.ds"]), number(r["wlan.fc.type_subtype"]),
                       number(r["wlan.qos.tid"]) if qos else None,
                       bool(r["radiotap.mcs.index"] or r["radiotap.vht.mcs.0"]))
                want = (2, want_subtype, 0 if qos else None, ht)
                if got != want:
                    fail(where, f"{keys}: (ds, subtype, tid, MCS rate) {got}, want {want}")
                    table_ok = False
                    break
            if keys.startswith("frag="):
                frags = tshark(pcap, ["wlan.frag"], ["-Y", f"wlan.fc.type == 2 && wlan.ta == {s['addr']} && wlan.frag > 0"])
                if not frags:
                    fail(where, f"{keys}: its frames are not in fragments")
                    table_ok = False
        case(f"{where}: frames to each station kind match the table", table_ok)


def check_wep(tmp):
    where = "WEP E1F6"
    pcap = os.path.join(tmp, "wep.pcap")
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "wep", "--key", "0102030405", "--frames",
                            str(min(FRAMES, 200)), "--air-pcap", pcap, "--sta", "wmm=1", "--sta", "wmm=0", "--sta", "frag=256"],
                    where, failures)
    if report is None:
        case(f"{where}: tshark decrypts every data frame", False)
        return
    counts_ok(where, report, report["stations"])
    keys = ["-o", "wlan.enable_decryption:TRUE", "-o", "uat:80211_keys:\"wep\",\"0102030405\""]
    protected = tshark(pcap, ["frame.number", "llc.type", "wlan.frag", "wlan.fc.frag"],
                       keys + ["-Y", "wlan.fc.type == 2 && wlan.fc.protected == 1"])
    if not protected:
        fail(where, "no protected data frame")
    # A whole frame shows its LLC header once opened, a fragmented MSDU on its last fragment
    # once every fragment was opened and reassembled.
    unopened = [r["frame.number"] for r in protected if number(r["wlan.fc.frag"]) != 1 and not r["llc.type"]]
    if unopened:
        fail(where, f"{len(unopened)} data frames tshark could not decrypt, e.g. frame {unopened[0]}")
    case(f"{where}: tshark decrypts every data frame", bool(protected) and not unopened)


def check_power_save(tmp):
    where = "power save E1F6"
    pcap = os.path.join(tmp, "ps.pcap")
    report = run_ap(QXSIM, ["--chip", "E1F6", "--ssid", "lab", "--security", "open", "--frames", str(min(FRAMES, 100)),
                            "--air-pcap", pcap, "--sta", "wmm=1", "--sta", "ps=1,wmm=0", "--sta", "wmm=1",
                            "--sta", "chip=E1F6,ps=1"], where, failures)
    if report is None:
        case(f"{where}: PS-Poll delivery", False)
        return
    dozer = report["stations"][1]
    ok = dozer["unasked"] == 0 and dozer["group_unannounced"] == 0 and dozer["released"] == dozer["held"] > 0
    if not ok:
        fail(where, f"dozing station: held {dozer['held']}, released {dozer['released']}, unasked {dozer['unasked']}, "
                    f"group unannounced {dozer['group_unannounced']}")
    bssid = report["bssid"]
    # The air in order: its PS-Polls, the access point's data frames to it (first tries only),
    # and the beacons.
    rows = tshark(pcap, ["frame.time_relative", "wlan.fc.type_subtype", "wlan.ta", "wlan.ra", "wlan.fc.retry",
                         "wlan.fc.moredata", "wlan.tim.bmapctl.multicast", "wlan.da"],
                  ["-Y", f"(wlan.fc.type_subtype == 0x001a && wlan.ta == {dozer['addr']}) || "
                         f"(wlan.fc.type == 2 && wlan.ta == {bssid}) || (wlan.fc.type_subtype == 0x0008 && wlan.ta == {bssid})"])
    polls = 0
    answers = []          # frames answering each PS-Poll
    more = []             # (More Data, a PS-Poll followed before the next beacon)
    for i, r in enumerate(rows):
        subtype = number(r["wlan.fc.type_subtype"])
        if subtype == 0x1a:
            polls += 1
            answers.append(0)
        elif subtype in (0x20, 0x28) and r["wlan.ra"] == dozer["addr"] and number(r["wlan.fc.retry"]) == 0 and answers:
            answers[-1] += 1
            following = next((number(n["wlan.fc.type_subtype"]) for n in rows[i + 1:]
                              if number(n["wlan.fc.type_subtype"]) in (0x1a, 0x08)), None)
            more.append((number(r["wlan.fc.moredata"]) == 1, following == 0x1a))
    poll_ok = polls > 0 and all(a == 1 for a in answers[:-1]) and answers[-1] <= 1
    if not poll_ok:
        fail(where, f"{polls} PS-Polls brought {answers[:20]} frames")
    case(f"{where}: each PS-Poll brings one frame", poll_ok)
    more_ok = bool(more) and all(m == f for m, f in more)
    if not more_ok:
        fail(where, f"More Data does not follow the frames still waiting: {more[:20]}")
    case(f"{where}: More Data set while more wait", more_ok)
    # Group frames to the BSS while a station dozes follow a beacon with the multicast bit
    # within one beacon period.
    last_group_beacon = None
    late = 0
    groups = 0
    for r in rows:
        subtype = number(r["wlan.fc.type_subtype"])
        t = float(r["frame.time_relative"])
        if subtype == 0x08:
            last_group_beacon = t if number(r["wlan.tim.bmapctl.multicast"]) == 1 else None
        elif subtype in (0x20, 0x28) and r["wlan.da"] == "ff:ff:ff:ff:ff:ff":
            groups += 1
            if last_group_beacon is None or (t - last_group_beacon) * 1e6 > BEACON_US:
                late += 1
    group_ok = groups > 0 and late == 0 and dozer["group_unannounced"] == 0
    if not group_ok:
        fail(where, f"{late} of {groups} group frames not after a beacon announcing them")
    case(f"{where}: group frames after a DTIM beacon within a period", group_ok)
    case(f"{where}: the dozing station counts nothing unasked or unannounced", ok)
    driver = report["stations"][3]
    rounds = min(FRAMES, 100)
    driver_ok = (driver["state"] == "associated" and driver["lost"] == 0 and driver["duplicated"] == 0 and
                 driver["misdelivered"] == 0 and driver["rx_frames"] >= rounds)
    if not driver_ok:
        fail(where, f"driver station in power save: {driver['state']}, received {driver['rx_frames']} of {rounds}+, "
                    f"lost {driver['lost']}, duplicated {driver['duplicated']}")
    case(f"{where}: a driver station in power save gets every frame once", driver_ok)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        check_each_way(tmp)
        check_wep(tmp)
        check_power_save(tmp)
    passed = sum(1 for _, ok in results if ok)
    print(f"{passed} of {len(results)} cases pass")
    for f in failures:
        print(f"FAIL {f}", file=sys.stderr)
    return 1 if failures or passed != len(results) else 0


if __name__ == "__main__":
    sys.exit(main())
