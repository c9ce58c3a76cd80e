#!/usr/bin/env python3
"""Explicit beamforming on the air: qxsim connect runs an E1F6 station (explicit beamforming on:
the chip's registry fix-up turns mode 0 into 1) against a 5 GHz VHT access point that
advertises itself as a VHT beamformee (--ap ...,bfee=vht), with traffic both ways. tshark reads
the air capture:

  - the station's association request advertises SU beamformer and beamformee (VHT) and, in its
    HT capabilities, NDP receive and transmit, both steering kinds, immediate feedback (2) of
    both kinds, grouping 3, one beamformer antenna and channel estimation 1;
  - once linked the station sends a VHT NDP Announcement to the access point every 500 ms (the
    tick posts the sounding every fifth 100 ms tick), each followed by an NDP (a record with
    no 802.11 frame after its radiotap header);
  - data frames to the sounded access point go out beamformed (radiotap.vht.beamformed 1), and
    the timeline counts per second: soundings 2 in each full linked second, beamformed the
    frames the capture shows.

The same station with an HT-only beamformee (bfee=ht, vht=0) is never sounded: the trigger
needs an SU beamformee in the agreed VHT capabilities. No announcement of either kind and
soundings 0 throughout.
"""
import json
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
failures = []


def fail(text):
    failures.append(text)


def connect(ap, pcap):
    out = subprocess.run([QXSIM, "connect", "--chip", "E1F6", "--ssid", "t", "--security", "open", "--ap", ap,
                          "--seconds", "3", "--pps", "20", "--air-pcap", pcap, "--json"],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim connect --ap {ap} failed ({out.returncode}): {out.stderr}")
    for line in out.stdout.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            if "timeline" in record:
                return record["timeline"][0]["seconds"]
    sys.exit(f"--ap {ap}: no timeline in the output")


def tshark(pcap, fields):
    cmd = ["tshark", "-r", pcap, "-T", "fields", "-E", "separator=/t"]
    for f in fields:
        cmd += ["-e", f]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    rows = []
    for line in out.stdout.splitlines():
        cells = line.split("\t")
        cells += [""] * (len(fields) - len(cells))
        rows.append(dict(zip(fields, cells)))
    return rows


def number(text):
    if text in ("", None):
        return None
    if text in ("True", "False"):
        return 1 if text == "True" else 0
    return int(text.split(",")[0], 0)


FIELDS = ["frame.time_relative", "frame.len", "radiotap.length", "wlan.fc.type_subtype", "wlan.ta", "wlan.ra",
          "radiotap.vht.beamformed", "wlan.vht.capabilities.subeamformer", "wlan.vht.capabilities.subeamformee",
          "wlan.txbf.rxndp", "wlan.txbf.txndp", "wlan.txbf.fm.uncompressed.tbf", "wlan.txbf.fm.compressed.tbf",
          "wlan.txbf.fm.uncompressed.rbf", "wlan.txbf.fm.compressed.bf", "wlan.txbf.mingroup",
          "wlan.txbf.fm.compressed.maxant", "wlan.txbf.channelest"]
ASSOC_REQUEST = 0x00
VHT_NDPA = 0x15
DATA_TYPE = 0x2       # type_subtype bits 4-5: data frames of every subtype
ADVERTISED = {"wlan.vht.capabilities.subeamformer": 1, "wlan.vht.capabilities.subeamformee": 1,
              "wlan.txbf.rxndp": 1, "wlan.txbf.txndp": 1, "wlan.txbf.fm.uncompressed.tbf": 1,
              "wlan.txbf.fm.compressed.tbf": 1, "wlan.txbf.fm.uncompressed.rbf": 2, "wlan.txbf.fm.compressed.bf": 2,
              "wlan.txbf.mingroup": 3, "wlan.txbf.fm.compressed.maxant": 1, "wlan.txbf.channelest": 1}


def station_address(rows):
    for r in rows:
        if number(r["wlan.fc.type_subtype"]) == ASSOC_REQUEST:
            return r["wlan.ta"]
    return None


def check_vht(pcap):
    seconds = connect("ssid=t,channel=36,vht=1,bw=80,bfee=vht", pcap)
    rows = tshark(pcap, FIELDS)
    sta = station_address(rows)
    if sta is None:
        return fail("vht: no association request on the air")
    request = next(r for r in rows if number(r["wlan.fc.type_subtype"]) == ASSOC_REQUEST)
    for field, want in ADVERTISED.items():
        if number(request[field]) != want:
            fail(f"vht: association request {field} = {request[field]!r}, want {want}")

    ndpas = [i for i, r in enumerate(rows) if number(r["wlan.fc.type_subtype"]) == VHT_NDPA and r["wlan.ta"] == sta]
    if len(ndpas) < 4:
        return fail(f"vht: {len(ndpas)} NDP announcements from the station, want at least 4 in 3 s")
    times = [float(rows[i]["frame.time_relative"]) for i in ndpas]
    for a, b in zip(times, times[1:]):
        if abs(b - a - 0.5) > 0.002:
            fail(f"vht: announcements {a:.6f} s and {b:.6f} s are not 500 ms apart")
    for i in ndpas:
        nxt = rows[i + 1] if i + 1 < len(rows) else None
        if nxt is None or nxt["wlan.fc.type_subtype"] != "" or number(nxt["frame.len"]) != number(nxt["radiotap.length"]):
            fail(f"vht: the announcement at {rows[i]['frame.time_relative']} s is not followed by an NDP")

    beamformed = [r for r in rows if (number(r["wlan.fc.type_subtype"]) or 0) >> 4 == DATA_TYPE and r["wlan.ta"] == sta
                  and number(r["radiotap.vht.beamformed"]) == 1]
    if not beamformed:
        fail("vht: no data frame from the station went out beamformed")
    if sum(s["soundings"] or 0 for s in seconds) != len(ndpas):
        fail(f"vht: timeline soundings {[s['soundings'] for s in seconds]} do not add up to {len(ndpas)}")
    full = [s for s in seconds[1:-1] if s["soundings"] is not None and s["soundings"] > 0]
    for s in full[1:-1]:
        if s["soundings"] != 2:
            fail(f"vht: second at {s['clock']:.3f} counts {s['soundings']} soundings, want 2")
    if sum(s["beamformed"] or 0 for s in seconds) != len(beamformed):
        fail(f"vht: timeline beamformed {[s['beamformed'] for s in seconds]} do not add up to {len(beamformed)}")


def check_ht_only(pcap):
    seconds = connect("ssid=t,channel=36,ht=1,vht=0,bfee=ht", pcap)
    rows = tshark(pcap, FIELDS + ["wlan.htc.ndp_announcement"])
    sta = station_address(rows)
    if sta is None:
        return fail("ht: no association request on the air")
    announcements = [r for r in rows if r["wlan.ta"] == sta and (number(r["wlan.fc.type_subtype"]) == VHT_NDPA or
                                                               number(r["wlan.htc.ndp_announcement"]) == 1)]
    if announcements:
        fail(f"ht: an HT-only peer was sounded {len(announcements)} times")
    if any((s["soundings"] or 0) != 0 for s in seconds):
        fail(f"ht: timeline soundings {[s['soundings'] for s in seconds]}, want 0")


with tempfile.TemporaryDirectory() as tmp:
    check_vht(os.path.join(tmp, "vht.pcap"))
    check_ht_only(os.path.join(tmp, "ht.pcap"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("explicit beamforming: NDPA and NDP every 500 ms, beamformed data, HT-only peers not sounded")
