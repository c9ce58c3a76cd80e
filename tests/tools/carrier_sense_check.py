#!/usr/bin/env python3
"""Carrier detection and EDCCA on the air, with `qxsim connect --interferer` and the station
sending 50 frames a second (`--pps 50`; refused frames count as lost, so `--loss` lets the run
go on). The simulated chip cuts its clock into 100 ms detection windows (MAC 0x7024 bit 2 at
the end of each) and counts in MAC 0x1140 the microseconds of the last second a source on the
channel was heard at or above T = -67 + BBP R61 dBm; nothing leaves while MAC 0x1328 bits 0-3
are clear.

  - D4BC with registry "CarrierDetect" 1 and a -41 dBm source from FROM to TO: at the gain its
    tuning sets for the link (BBP R66 96, 16 dB below unity) the source is heard at -57 dBm,
    18 dB over the CCA threshold, 50 x 2^(18/3) = 3200 false CCAs a second, 320 a window (busy)
    and 32 in the 10 ms a step may come after the window (quiet, so the window before the source
    stays quiet): the hit count reaches 3 with the third busy window, ending at
    FROM + 0.3 s, and the carrier is declared within the next 10 ms step; the quiet window
    that finds the count at 1 is the third after TO (ending TO + 0.3 s). The station still
    sends during the first two busy windows, nothing from FROM + 0.32 to TO + 0.3, and sends
    again after; the timeline's carrier_detected follows.
  - D4B8 with registry "EDCCAEnable" 1: link up programs R61 = 5 (-62 dBm), and the receive-gain
    tuning of a strong link retunes it to 1 (-66 dBm). A -64 dBm source at duty 0.5 all the
    run is then counted: ed_busy is 0 at -62 dBm and 500000 at -66 dBm, each steady second by
    the law; a -45 dBm source from HOLD_FROM to HOLD_TO makes 1000000 (above 990000) and the
    monitor stops the amplifiers after two busy samples and restarts them after two quiet ones:
    tx_blocked marks one run of seconds and the station sends nothing inside it.
"""
import json
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
CHANNEL = 6
WINDOW = 0.1
FROM, TO = 6.0, 8.0
HOLD_FROM, HOLD_TO = 7.0, 10.0
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(chip, registry, interferers, seconds, pcap, folder):
    reg = os.path.join(folder, f"{chip}.reg")
    with open(reg, "w") as f:
        f.write(registry)
    args = [QXSIM, "connect", "--chip", chip, "--ssid", "t", "--security", "open", "--pps", "50", "--seconds",
            str(seconds), "--loss", "0.001", "--registry", reg, "--air-pcap", pcap, "--json"]
    for i in interferers:
        args += ["--interferer", i]
    out = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim connect --chip {chip} failed ({out.returncode}): {out.stderr[-2000:]}")
    for line in out.stdout.splitlines():
        if '"timeline"' in line:
            return json.loads(line)["timeline"][0]["seconds"]
    sys.exit(f"{chip}: no timeline in the output")


def station_frames(pcap, chip):
    address = "02:51:58:%s:%s:01" % (chip[0:2].lower(), chip[2:4].lower())
    out = subprocess.run(["tshark", "-r", pcap, "-Y", f"wlan.ta == {address}", "-T", "fields", "-e",
                          "frame.time_epoch"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"tshark failed: {out.stderr}")
    return [float(t) for t in out.stdout.split()]


def within(frames, lo, hi):
    return [t for t in frames if lo < t < hi]


def check_carrier_detection(folder):
    chip = "D4BC"
    pcap = os.path.join(folder, "carrier.pcap")
    seconds = run(chip, "CarrierDetect = 1\n", [f"ch={CHANNEL},dbm=-41,from={FROM:g},to={TO:g}"], 8, pcap, folder)
    frames = station_frames(pcap, chip)
    declared, released = FROM + 3 * WINDOW, TO + 3 * WINDOW
    check(within(frames, FROM - 1, FROM), f"{chip}: frames in the second before the interferer")
    check(within(frames, FROM + WINDOW, declared), f"{chip}: still sending in the second busy window")
    held = within(frames, declared + 0.02, released)
    check(not held, f"{chip}: nothing leaves while the carrier is held; sent at {held[:5]}")
    check(within(frames, released, released + 0.5), f"{chip}: sending again within 0.5 s of the release")
    for s in seconds:
        t = s["clock"]
        if declared + 0.02 < t < released:
            check(s["carrier_detected"] is True, f"{chip}: carrier_detected at {t:.3f}")
        elif t < declared or t > released + 0.02:
            check(s["carrier_detected"] is False, f"{chip}: no carrier at {t:.3f}")
    check(any(s["carrier_detected"] for s in seconds), f"{chip}: a second with the carrier")


def expected_ed(clock, threshold, sources):
    total = 0.0
    for dbm, duty, lo, hi in sources:
        if dbm >= threshold:
            total += duty * max(0.0, min(clock, hi) - max(clock - 1, lo)) * 1e6
    return min(total, 1e6)


def check_edcca(folder):
    chip = "D4B8"
    pcap = os.path.join(folder, "edcca.pcap")
    end = 1e9
    sources = [(-64, 0.5, 0.0, end), (-45, 1.0, HOLD_FROM, HOLD_TO)]
    seconds = run(chip, "EDCCAEnable = 1\n",
                  [f"ch={CHANNEL},dbm=-64,duty=0.5", f"ch={CHANNEL},dbm=-45,from={HOLD_FROM:g},to={HOLD_TO:g}"], 10,
                  pcap, folder)
    frames = station_frames(pcap, chip)
    read = [s for s in seconds if s["ed_busy"] is not None]
    thresholds = [s["ed_threshold_dbm"] for s in read]
    check(-62 in thresholds and -66 in thresholds and thresholds.index(-66) > thresholds.index(-62),
          f"{chip}: R61 5 (-62 dBm) at link up, then the retune to 1 (-66 dBm): {thresholds}")
    for s in read:
        t = s["clock"]
        near_edge = any(abs(t - e) < 0.1 or abs(t - 1 - e) < 0.1 for e in (HOLD_FROM, HOLD_TO))
        if near_edge:
            continue
        want = expected_ed(t, s["ed_threshold_dbm"], sources)
        check(abs(s["ed_busy"] - want) <= 2000,
              f"{chip}: ed_busy {s['ed_busy']} at {t:.3f} ({s['ed_threshold_dbm']} dBm), the law gives {want:.0f}")
    blocked = [i for i, s in enumerate(seconds) if s["tx_blocked"]]
    check(blocked, f"{chip}: the monitor held the amplifiers")
    if blocked:
        first, last = blocked[0], blocked[-1]
        check(blocked == list(range(first, last + 1)), f"{chip}: one hold: {blocked}")
        check(HOLD_FROM + 1 < seconds[first]["clock"] < HOLD_FROM + 3.2,
              f"{chip}: the hold starts after two busy samples ({seconds[first]['clock']:.3f})")
        check(HOLD_TO + 1 < seconds[last]["clock"] < HOLD_TO + 3.2,
              f"{chip}: the hold ends after two quiet samples ({seconds[last]['clock']:.3f})")
        inside = within(frames, seconds[first]["clock"], seconds[last - 1]["clock"])
        check(not inside, f"{chip}: nothing leaves while the amplifiers are off; sent at {inside[:5]}")
        check(within(frames, seconds[first - 1]["clock"] - 1, seconds[first - 1]["clock"]),
              f"{chip}: frames before the hold")
        check(within(frames, seconds[last]["clock"], seconds[last]["clock"] + 1.5), f"{chip}: frames after the hold")


with tempfile.TemporaryDirectory() as work:
    check_carrier_detection(work)
    check_edcca(work)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("carrier detection and EDCCA hold as the model and the driver say")
