#!/usr/bin/env python3
"""qxsim ap's probe answers, checked in the air capture with tshark.

  - Shown SSID: a driver station's scan finds the access point; every probe request for the
    wildcard or for "lab" on the channel is answered by a probe response to its sender, which
    carries the SSID "lab", the ESS capability, the DS channel, rates and the WMM parameters;
    no probe request for another SSID is answered.
  - Hidden SSID: the beacons carry an empty SSID; the access point answers only probe requests
    that name "lab" (with the SSID in the answer), none for the wildcard; the driver station,
    which probes for the SSID it was given, joins.
Nothing is malformed; every run leaks nothing and leaves no thread behind.

  qxsim_ap_probe_check.py QXSIM
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from wlan_capture import malformed, tshark

QXSIM = sys.argv[1]
SSID = "lab"
CHANNEL = 6
failures = []
FIELDS = ["wlan.fc.type_subtype", "wlan.ta", "wlan.ra", "wlan.bssid", "wlan.ssid", "wlan.tag.number",
          "wlan.tag.length", "wlan.fixed.capabilities.ess", "wlan.ds.current_channel", "wlan.supported_rates",
          "wlan.wfa.ie.wme.acp.aci"]


def fail(where, text):
    failures.append(f"{where}: {text}")


def ssid_of(row):
    """The SSID of a row as text ("" for the wildcard or an empty element)."""
    value = row["wlan.ssid"]
    if value in ("", "<MISSING>"):
        return ""
    try:
        return bytes.fromhex(value).decode()
    except ValueError:
        return value


def check(where, hidden, tmp):
    pcap = os.path.join(tmp, f"{where}.pcap")
    out = subprocess.run([QXSIM, "ap", "--json", "--chip", "E1F6", "--ssid", SSID, "--channel", str(CHANNEL),
                          "--security", "open", "--hidden", "1" if hidden else "0", "--sta", "chip=C8F1",
                          "--sta", "count=1", "--frames", "2", "--air-pcap", pcap],
                         capture_output=True, text=True, timeout=600)
    reports = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{\"chip\"")]
    if out.returncode != 0 or not reports:
        fail(where, f"exit {out.returncode}: {out.stderr.strip()[-400:]}")
        return
    report = reports[0]
    if report["leaked_bytes"] != 0 or report["threads_left"] != 0:
        fail(where, f"leaked {report['leaked_bytes']} bytes, {report['threads_left']} threads left")
    driver = [s for s in report["stations"] if s["kind"] != "scripted"]
    if not driver or not driver[0]["joined"]:
        fail(where, f"the driver station did not join: {driver}")
    bad = malformed(pcap)
    if bad:
        fail(where, f"malformed frames:\n{bad[:800]}")

    bssid = report["bssid"].lower()
    rows = tshark(pcap, FIELDS)
    beacons = [r for r in rows if int(r["wlan.fc.type_subtype"] or "-1", 0) == 0x08 and r["wlan.bssid"] == bssid]
    if not beacons:
        fail(where, "no beacon")
    elif hidden and ssid_of(beacons[-1]) != "":
        fail(where, f"hidden beacon carries SSID {ssid_of(beacons[-1])!r}")
    requests = [r for r in rows if int(r["wlan.fc.type_subtype"] or "-1", 0) == 0x04]
    answers = [r for r in rows if int(r["wlan.fc.type_subtype"] or "-1", 0) == 0x05 and r["wlan.ta"] == bssid]
    answered_to = {r["wlan.ra"] for r in answers}
    asked = {}
    for r in requests:
        asked.setdefault(r["wlan.ta"], set()).add(ssid_of(r))
    if not answers:
        fail(where, f"no probe response ({len(requests)} probe requests)")
    for r in answers:
        if ssid_of(r) != SSID:
            fail(where, f"probe response with SSID {ssid_of(r)!r}")
        if r["wlan.fixed.capabilities.ess"] not in ("1", "True"):
            fail(where, "probe response without the ESS bit")
        if r["wlan.ds.current_channel"] != str(CHANNEL):
            fail(where, f"probe response on DS channel {r['wlan.ds.current_channel']}")
        if not r["wlan.supported_rates"] or not r["wlan.wfa.ie.wme.acp.aci"]:
            fail(where, "probe response without rates or WMM parameters")
    for sender in answered_to:
        wanted = {SSID} if hidden else {SSID, ""}
        if not asked.get(sender, set()) & wanted:
            fail(where, f"{sender} answered without asking for {wanted}: it asked {asked.get(sender)}")
    if hidden:
        only_wildcard = [s for s, ssids in asked.items() if ssids == {""}]
        for sender in only_wildcard:
            if sender in answered_to:
                fail(where, f"{sender} asked only for the wildcard and was answered")
        if not any(SSID in ssids for ssids in asked.values()):
            fail(where, "no probe request named the hidden SSID")
    else:
        wildcard_askers = [s for s, ssids in asked.items() if "" in ssids]
        if wildcard_askers and not set(wildcard_askers) & answered_to:
            fail(where, "no wildcard probe request was answered")


def main():
    if shutil.which("tshark") is None:
        print("tshark not installed: skipped")
        return 77
    tmp = tempfile.mkdtemp(prefix="qx-ap-probe-")
    try:
        check("shown", False, tmp)
        check("hidden", True, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print(f"FAIL {f}")
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
