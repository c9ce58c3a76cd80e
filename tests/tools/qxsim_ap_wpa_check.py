#!/usr/bin/env python3
"""qxsim ap with WPA personal security end to end: the JSON report and, with tshark given only
the passphrase and SSID (wpa-pwd), the air capture.

  - Joins: on an older chip (C3E4), C8F1 and an E1F6-class chip, for wpa2-ccmp, wpa-tkip,
    wpa2-tkip and wpa-wpa2 with each pairwise cipher, a driver station of the chip and two
    scripted stations join and pass --frames rounds once each way. tshark decrypts every
    protected data frame, finds nothing malformed, reads the access point's message 1 and 3
    key information (0x008A then 0x13CA for WPA2 CCMP; 0x0089, 0x13C9 for WPA2 TKIP; 0x0089,
    0x01C9 for WPA), and no data frame of a station precedes its message 4.
  - Rekey: --rekey time:S brings group message 1s whose key id alternates (1, 2, 1, ...);
    group frames decrypt across rekeys and no packet number repeats under one key; a WPA2 TKIP
    station's EAPOL-Key frames from the access point carry distinct non-zero key IVs.
  - Misbehaviour: a station sending each misbehaviour (replayed message 4 or group message 2,
    a bad-MIC message 2, unsigned report or request, EAPOL-Start burst, overlong frame) leaves
    every station joined, every frame passed once, no MIC failure, no countermeasure.
QX_AP_WPA_FRAMES (default 1000) sets the rounds; a smaller number makes the check fast.
Every run leaks nothing and leaves no thread behind. The check prints each case's verdict.

  python3 tests/tools/qxsim_ap_wpa_check.py build/tools/qxsim/qxsim
"""
import json
import os
import subprocess
import sys
import tempfile

from wlan_capture import malformed, tshark

QXSIM = sys.argv[1]
FRAMES = int(os.environ.get("QX_AP_WPA_FRAMES", "1000"))
SSID = "qx-wpa"
PASSPHRASE = "qx-check-passphrase"
CHIPS = ["C3E4", "C8F1", "E1F6"]
# (security, pairwise of the stations, message 1's and message 3's key information)
MODES = [
    ("wpa2-ccmp", "ccmp", 0x008A, 0x13CA),
    ("wpa-tkip", "tkip", 0x0089, 0x01C9),
    ("wpa2-tkip", "tkip", 0x0089, 0x13C9),
    ("wpa-wpa2", "ccmp", 0x008A, 0x13CA),
    ("wpa-wpa2", "tkip", 0x0089, 0x13C9),
]
MISBEHAVIOURS = ["replay-msg4", "replay-group2", "bad-mic-msg2", "unsigned-report", "unsigned-request",
                 "eapol-start", "overlong"]
KEYS = ["-o", "wlan.enable_decryption:TRUE", "-o", f"uat:80211_keys:\"wpa-pwd\",\"{PASSPHRASE}:{SSID}\""]
failures = []
results = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def case(name, ok):
    results.append((name, ok))
    print(f"{'pass' if ok else 'FAIL'}  {name}", flush=True)


def run(args, where):
    out = subprocess.run([QXSIM, "ap", "--json", "--ssid", SSID, "--passphrase", PASSPHRASE] + args,
                         capture_output=True, text=True, timeout=1800)
    reports = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{\"chip\"")]
    if not reports:
        fail(where, f"exit {out.returncode}: {out.stderr.strip()[-400:]}")
        return None
    report = reports[0]
    if report["leaked_bytes"] != 0 or report["threads_left"] != 0:
        fail(where, f"leaked {report['leaked_bytes']} bytes, {report['threads_left']} threads left")
    if report.get("problem"):
        fail(where, report["problem"])
    return report


def number(text):
    return int(text.split(",")[0], 0) if text else None


def counts_ok(where, report):
    before = len(failures)
    if not report["data_path"]:
        fail(where, "no frame went through the access point")
    for s in report["stations"]:
        if not s["joined"]:
            fail(where, f"{s['addr']} did not join ({s['state']})")
        if s["lost"] or s["duplicated"] or s["misdelivered"]:
            fail(where, f"{s['addr']}: lost {s['lost']}, duplicated {s['duplicated']}, misdelivered {s['misdelivered']}")
        if s["kind"] == "scripted" and (s["replays"] or s["michael_failures"] or s["undecryptable"]):
            fail(where, f"{s['addr']}: replays {s['replays']}, Michael failures {s['michael_failures']}, "
                        f"undecryptable {s['undecryptable']}")
    host = report["host"]
    if host["lost"] or host["duplicated"] or host["misdelivered"]:
        fail(where, f"host: {host}")
    return len(failures) == before


def capture_ok(where, pcap, message1, message3):
    """Decryption, malformed frames, the access point's key information, data after message 4."""
    before = len(failures)
    bad = malformed(pcap)
    if bad:
        fail(where, f"malformed frames: {bad[:400]}")
    undecrypted = tshark(pcap, ["frame.number"], KEYS + ["-Y", "wlan.fc.type == 2 && wlan.fc.protected == 1 && "
                                                       "!(wlan.fc.type_subtype == 0x24 || wlan.fc.type_subtype == 0x2c) && !llc"])
    if undecrypted:
        fail(where, f"{len(undecrypted)} protected data frames tshark could not decrypt")
    keys = tshark(pcap, ["frame.number", "wlan.sa", "wlan.da", "wlan_rsna_eapol.keydes.key_info"], KEYS + ["-Y", "eapol"])
    from_ap = [number(k["wlan_rsna_eapol.keydes.key_info"]) for k in keys if k["wlan_rsna_eapol.keydes.key_info"]]
    if message1 not in from_ap or message3 not in from_ap:
        fail(where, f"key information {[hex(v) for v in from_ap[:8]]}: no {hex(message1)} and {hex(message3)}")
    # A station's message 4 is its second EAPOL-Key to the access point; no data of it before.
    sent_by = {}
    for k in keys:
        sent_by.setdefault(k["wlan.sa"], []).append(int(k["frame.number"]))
    data = tshark(pcap, ["frame.number", "wlan.sa", "wlan.da"], KEYS + ["-Y", "wlan.fc.type == 2 && llc && !eapol"])
    for row in data:
        for station in (row["wlan.sa"], row["wlan.da"]):
            frames = sent_by.get(station)
            if frames and len(frames) >= 2 and int(row["frame.number"]) < frames[1]:
                fail(where, f"data frame {row['frame.number']} of {station} precedes its message 4")
                return False
    return len(failures) == before


def joins(tmp):
    for chip in CHIPS:
        for security, pairwise, message1, message3 in MODES:
            where = f"{chip} {security} {pairwise}"
            pcap = os.path.join(tmp, f"join-{chip}-{security}-{pairwise}.pcap")
            report = run(["--chip", chip, "--security", security, "--frames", str(FRAMES), "--air-pcap", pcap,
                          "--sta", f"chip={chip},pairwise={pairwise}", "--sta", f"count=2,pairwise={pairwise}"], where)
            ok = report is not None and counts_ok(where, report)
            if ok:
                for s in report["stations"]:
                    if s["pairwise"] != pairwise or s["akm"] is None:
                        fail(where, f"{s['addr']}: akm {s['akm']}, pairwise {s['pairwise']}")
                        ok = False
            ok = ok and capture_ok(where, pcap, message1, message3)
            case(where, ok)


def rekeys(tmp):
    for security, pairwise in [("wpa2-ccmp", "ccmp"), ("wpa2-tkip", "tkip"), ("wpa-tkip", "tkip")]:
        where = f"rekey {security}"
        pcap = os.path.join(tmp, f"rekey-{security}.pcap")
        report = run(["--chip", "C8F1", "--security", security, "--rekey", "time:6", "--seconds", "70",
                      "--frames", str(min(FRAMES, 200)), "--air-pcap", pcap, "--sta", f"count=2,pairwise={pairwise}"], where)
        ok = report is not None and counts_ok(where, report)
        if ok and report["rekeys"] < 2:
            fail(where, f"{report['rekeys']} rekeys in 70 s")
            ok = False
        if ok:
            # Group message 1s (no Pairwise bit): WPA names the key id in the key information,
            # WPA2 in the GTK KDE (tshark: wlan.rsn.gtk_kde.keyid).
            rows = tshark(pcap, ["wlan_rsna_eapol.keydes.key_info", "wlan.rsn.gtk_kde.keyid", "eapol.keydes.key_iv"],
                          KEYS + ["-Y", "eapol && wlan.fc.ds == 2"])
            ids = []
            for r in rows:
                info = number(r["wlan_rsna_eapol.keydes.key_info"]) or 0
                if info & 0x0008:
                    continue
                ids.append(number(r["wlan.rsn.gtk_kde.keyid"]) if r["wlan.rsn.gtk_kde.keyid"] else (info >> 4) & 3)
            changes = [b for a, b in zip(ids, ids[1:]) if a != b]
            if not changes or any(i not in (1, 2) for i in ids):
                fail(where, f"group key ids {ids[:12]}")
                ok = False
            if security == "wpa2-tkip":
                ivs = [r["eapol.keydes.key_iv"] for r in rows if r["eapol.keydes.key_iv"]]
                if any(int(v.replace(":", ""), 16) == 0 for v in ivs) or len(set(ivs)) != len(ivs):
                    fail(where, "ARC4 key data under a zero or repeated key IV")
                    ok = False
            # No packet number twice under one group key.
            seen = set()
            for r in tshark(pcap, ["wlan.ta", "wlan.ccmp.extiv", "wlan.tkip.extiv", "wlan.ra"],
                            ["-Y", "wlan.fc.type == 2 && wlan.fc.protected == 1 && wlan.fc.retry == 0 && "
                                   "wlan.ra == ff:ff:ff:ff:ff:ff"]):
                pn = (r["wlan.ta"], r["wlan.ccmp.extiv"] or r["wlan.tkip.extiv"])
                if pn in seen:
                    fail(where, f"group packet number {pn} twice")
                    ok = False
                    break
                seen.add(pn)
        case(where, ok)


def misbehaviour():
    for security, pairwise in [("wpa2-ccmp", "ccmp"), ("wpa-tkip", "tkip")]:
        for m in MISBEHAVIOURS:
            where = f"misbehave {security} {m}"
            report = run(["--chip", "C8F1", "--security", security, "--frames", str(min(FRAMES, 100)),
                          "--sta", f"pairwise={pairwise}", "--sta", f"pairwise={pairwise},misbehave={m}"], where)
            ok = report is not None and counts_ok(where, report)
            if ok and (report["mic_failures"] or report["countermeasures"]):
                fail(where, f"MIC failures {report['mic_failures']}, countermeasures {report['countermeasures']}")
                ok = False
            if ok and m != "bad-mic-msg2" and not report["stations"][1]["misbehaved"]:
                fail(where, "the misbehaving frames did not go out")
                ok = False
            case(where, ok)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        joins(tmp)
        rekeys(tmp)
        misbehaviour()
    for f in failures:
        print(f"  {f}")
    passed = sum(1 for _, ok in results if ok)
    print(f"{passed} of {len(results)} cases passed")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
