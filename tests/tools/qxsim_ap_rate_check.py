#!/usr/bin/env python3
"""qxsim ap --snr-profile: the access point's rate towards each station follows the link.

Every station's link starts at a low SNR and rises to a high one; the access point sends to
its stations throughout (40 frames a second each way). For an HT station and an 11b/g one, by
default on an older chip (plain tables) and an E1F6-class chip (AGSv2):
  - the report holds every station's tx_row and a rate sample every 0.5 s of the frames;
  - in the two seconds before the rise, and 10 to 15 s after it, most samples sit on the row of
    the best goodput under the air's PER curve (best_row) or next to it;
  - the access point's data frames to the station carry, in radiotap, the rate of the PHY word
    the samples show (the last first try before each sample that follows one of the same word).
Usage: qxsim_ap_rate_check.py QXSIM [CHIP ...]
(C8F1's AGS keeps a step up only when the quick re-check sees the successes rise, which paced
traffic rarely shows: its HT station climbs slowly after the rise.)
"""
import json
import os
import subprocess
import sys
import tempfile

from wlan_capture import tshark

QXSIM = sys.argv[1]
CHIPS = sys.argv[2:] or ["C3E4", "E1F6"]
HIGH, LOW, RISE, END = 40, 14, 6, 21
PROFILE = f"0:{LOW},{RISE}:{LOW},{RISE}:{HIGH},{END}:{HIGH}"
STATIONS = [("ht", "ht=1"), ("bg", "wmm=0")]
CCK_MBPS = [1, 2, 5.5, 11]
OFDM_MBPS = [6, 9, 12, 18, 24, 36, 48, 54]
failures = []


def check(what, ok):
    print(f"{'pass' if ok else 'FAIL'}  {what}", flush=True)
    if not ok:
        failures.append(what)


def matches(sample, fields):
    """The sample's PHY word is the rate tshark reads from radiotap."""
    ht, vht, rate = fields
    mode, mcs = sample["mode"], sample["mcs"]
    if mode in ("HTMIX", "HTGF"):
        return ht == str(mcs)
    if mode == "VHT":
        return vht == str(mcs)
    table = CCK_MBPS if mode == "CCK" else OFDM_MBPS
    return not ht and not vht and mcs < len(table) and rate != "" and float(rate) == table[mcs]


def run(chip, tmp):
    pcap = os.path.join(tmp, f"{chip}.pcap")
    args = [QXSIM, "ap", "--json", "--chip", chip, "--ssid", "lab", "--security", "open", "--channel", "6",
            "--pps", "40", "--seconds", str(END), "--snr-profile", PROFILE, "--air-pcap", pcap]
    for _, keys in STATIONS:
        args += ["--sta", keys]
    out = subprocess.run(args, capture_output=True, text=True, timeout=600)
    reports = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{\"chip\"")]
    check(f"{chip}: the run reports (exit {out.returncode}) {out.stderr.strip()[-300:]}", bool(reports))
    if not reports:
        return
    report = reports[0]
    check(f"{chip}: nothing leaked, no thread left",
          report["leaked_bytes"] == 0 and report["threads_left"] == 0)
    bssid = report["bssid"]
    for (name, _), s in zip(STATIONS, report["stations"]):
        where = f"{chip} {name} station"
        rates = s.get("rates", [])
        check(f"{where}: joined, with a tx_row", s["joined"] and "tx_row" in s)
        check(f"{where}: a sample every 0.5 s ({len(rates)})", len(rates) >= 2 * END and
              all(abs(b["t"] - a["t"] - 0.5) < 1e-6 for a, b in zip(rates, rates[1:])))
        if rates:
            check(f"{where}: tx_row is the last sample's row", s.get("tx_row") == rates[-1]["row"])
        # The last two seconds before the rise (a sample at the rise sees the high SNR already);
        # after the rise its 10th to 15th second.
        for change, first, last in ((0, RISE - 2, RISE - 0.25), (RISE, RISE + 10, RISE + 15)):
            window = [r for r in rates if first < r["t"] <= last]
            near = [r for r in window if "best_row" in r and abs(r["row"] - r["best_row"]) <= 1]
            check(f"{where}: settled after {change} s on the best-goodput row or a neighbour "
                  f"(rows {[r['row'] for r in window]}, best {[r.get('best_row') for r in window]})",
                  bool(window) and 2 * len(near) > len(window))
        rows = tshark(pcap, ["frame.time_epoch", "wlan.fc.retry", "radiotap.mcs.index", "radiotap.vht.mcs.0",
                             "wlan_radio.data_rate"],
                      ["-Y", f"wlan.fc.type == 2 && wlan.fc.fromds == 1 && wlan.ta == {bssid} && wlan.ra == {s['addr']}"])
        frames = [(float(r["frame.time_epoch"]), [r["radiotap.mcs.index"], r["radiotap.vht.mcs.0"],
                                                  r["wlan_radio.data_rate"]])
                  for r in rows if r["frame.time_epoch"] and r["wlan.fc.retry"] not in ("1", "True")]
        check(f"{where}: its data frames are on the air ({len(frames)})", len(frames) > 100)
        # A sample whose word the previous one showed too is judged by the last first try
        # before it, when one went out since the previous sample.
        wrong, at, checked = [], 0, 0
        for before, sample in zip(rates, rates[1:]):
            while at < len(frames) and frames[at][0] <= sample["clock"]:
                at += 1
            if at == 0 or frames[at - 1][0] <= before["clock"] or before["phy"] != sample["phy"]:
                continue
            checked += 1
            if not matches(sample, frames[at - 1][1]):
                wrong.append((sample["t"], sample["mode"], sample["mcs"], frames[at - 1][1]))
        check(f"{where}: the radiotap rate is the reported PHY word ({checked} samples, {wrong[:3]})",
              checked >= END and not wrong)


with tempfile.TemporaryDirectory() as tmp:
    for chip in CHIPS:
        run(chip, tmp)
print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
