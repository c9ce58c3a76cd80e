#!/usr/bin/env python3
"""The older chips' transmit-power compensation on the air (radiotap.txpower of the station's
data frames, read by tshark from --air-pcap). The ambient stays at 25 C, then rises to 75 C;
the die follows with its lag. Per chip, D4BC and D6BC (temperature steps), C6B8 (internal
ALC) and C5A3 (TSSI steps):

  - with the board's compensation on, each rate's power in the hot window stays within 1 dB
    of its 25 C value, and no frame of a rate goes above its 25 C value by more than that;
  - with it off in the EEPROM, the power drifts down by the model's PA coefficient times the
    die's rise (within 1 dB), which is at least 2 dB here;
  - the timeline reports the model power of the last data frame of each linked second.
"""
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
CHIPS = ["D4BC", "D6BC", "C6B8", "C5A3"]
PROFILE = [(0, 25), (25, 25), (30, 75)]   # virtual seconds, ambient C
SECONDS = 60                              # the link's traffic after the frames
COLD = (12, 25)                           # window at 25 C (after the first compensation steps)
HOT_LAST = 20                             # the last seconds of traffic
PA_DB_PER_C = 0.06                        # sim/device/tx_power_model.h
DIE_LAG_S = 20                            # sim/device/die_temperature.h
TOLERANCE_DB = 1.0


def ambient(t):
    if t <= PROFILE[0][0]:
        return PROFILE[0][1]
    for (t0, c0), (t1, c1) in zip(PROFILE, PROFILE[1:]):
        if t <= t1:
            return c0 + (c1 - c0) * (t - t0) / (t1 - t0)
    return PROFILE[-1][1]


def die_at(t, step=0.01):
    die, now = ambient(0), 0.0
    while now < t:
        die += (ambient(now) - die) * (1 - math.exp(-step / DIE_LAG_S))
        now += step
    return die


def run(chip, comp, pcap):
    profile = ",".join(f"{t}:{c}" for t, c in PROFILE)
    out = subprocess.run([QXSIM, "connect", "--chip", chip, "--ssid", "t", "--security", "open", "--pps", "50",
                          "--seconds", str(SECONDS), "--temperature-profile", profile, "--tx-power-comp", comp,
                          "--air-pcap", pcap, "--json"], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim connect {chip} --tx-power-comp {comp} failed ({out.returncode}): {out.stderr[-2000:]}")
    for line in out.stdout.splitlines():
        if '"timeline"' in line:
            return json.loads(line)
    sys.exit(f"{chip}: no report line")


def station_frames(pcap, address):
    out = subprocess.run(["tshark", "-r", pcap, "-Y", f"wlan.fc.type == 2 && wlan.ta == {address}", "-T", "fields",
                          "-e", "frame.time_epoch", "-e", "radiotap.txpower", "-e", "radiotap.datarate",
                          "-e", "radiotap.mcs.index"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"tshark failed: {out.stderr}")
    frames = []
    for line in out.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) < 2 or not fields[1]:
            continue
        rate = fields[2] if len(fields) > 2 and fields[2] else "mcs" + (fields[3] if len(fields) > 3 else "")
        frames.append((float(fields[0]), int(fields[1]), rate))
    return frames


def by_rate(frames, lo, hi):
    rates = {}
    for t, p, rate in frames:
        if lo <= t < hi:
            rates.setdefault(rate, []).append(p)
    return rates


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as folder:
    for chip in CHIPS:
        address = "02:51:58:%s:%s:01" % (chip[0:2].lower(), chip[2:4].lower())
        drift = {}
        for comp in ("on", "off"):
            pcap = os.path.join(folder, f"{chip}-{comp}.pcap")
            report = run(chip, comp, pcap)
            frames = station_frames(pcap, address)
            check(len(frames) > 1000, f"{chip} {comp}: {len(frames)} data frames with a power")
            if not frames:
                continue
            end = max(t for t, _, _ in frames)
            cold = by_rate(frames, *COLD)
            hot = by_rate(frames, end - HOT_LAST, end + 1)
            common = [r for r in cold if r in hot and len(cold[r]) >= 20 and len(hot[r]) >= 20]
            check(common, f"{chip} {comp}: no rate in both windows ({sorted(cold)} / {sorted(hot)})")
            die = statistics.mean(die_at(t) for t in range(int(end - HOT_LAST), int(end) + 1))
            expected = PA_DB_PER_C * (die - 25)
            for rate in common:
                c, h = statistics.median(cold[rate]), statistics.median(hot[rate])
                if comp == "on":
                    check(abs(h - c) <= TOLERANCE_DB, f"{chip} rate {rate}: {c} dBm at 25 C, {h} dBm hot (die {die:.1f} C)")
                    top = max(p for t, p, r in frames if r == rate and t >= COLD[0])
                    check(top <= c + TOLERANCE_DB, f"{chip} rate {rate}: a frame at {top} dBm above its {c} dBm")
                else:
                    drift[rate] = c - h
                    check(abs((c - h) - expected) <= TOLERANCE_DB and c - h >= 2,
                          f"{chip} rate {rate} uncompensated: drifted {c - h} dB, the model {expected:.2f} dB")
            seconds = report["timeline"][0]["seconds"]
            powered = [s for s in seconds if s["tx_power_dbm"] is not None]
            check(len(powered) >= SECONDS - 5, f"{chip} {comp}: {len(powered)} timeline seconds with tx_power_dbm")
            for s in powered:
                # Rounded down, the last data frame's power is one the capture shows that second.
                shown = {p for t, p, _ in frames if s["clock"] - 1 <= t <= s["clock"]}
                check(not shown or math.floor(s["tx_power_dbm"]) in shown,
                      f"{chip} {comp}: timeline power {s['tx_power_dbm']} at {s['clock']} not on the air {shown}")
        print(f"{chip}: uncompensated drift {drift}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("transmit power held within 1 dB with compensation; drifts by the PA's coefficient without")
