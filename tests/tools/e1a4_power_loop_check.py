#!/usr/bin/env python3
"""E1A4's transmit ALC loop on a connect run (`qxsim connect --chip E1A4 --json`), one mode a
run:

  settle: the ambient 25 C, up to 70 C at second 60, down to 0 C at second 150 (the die follows
    with its 20 s lag), 50 frames a second for 240 s on channel 6:
    - settled_after_s is at most the die's lag plus six corrections (4 s apart) after the last
      change and max_error_db at most 1 dB; from that long after each point of the profile to
      the next, every second with both powers is within 1 dB of target_dbm;
    - once settled the gain offset moves one way only in each of those stretches (the die
      moves one way there): no +1/-1 toggling;
    - the offset takes back the PA's drift: between the hottest and the coldest second it moves
      by the PA's 0.06 dB a degree in half-dB steps, within two steps;
    - the capture's radiotap transmit power of the station's data frames shows each second's
      tx_power_dbm rounded down (tshark reads the --air-pcap capture);
    - at 25 C the baseband temperature set is the normal one and the low-temperature RF setting
      is off (the board's calibration reading is 25); hot the high set, at 0 C the low set
      with the RF setting on, and DPD re-runs as the die moves.
  off: the same board with the ALC switched off (--tx-power-comp off: EEPROM word 0x36 bit 13
    clear) over a rise from 25 to 60 C: the gain offset never moves and every second's power
    sits off its target by the PA's -0.06 dB a degree of die above 25 C.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
MODE = sys.argv[2]
DIE_LAG_S = 20            # sim/device/die_temperature.h
CORRECTION_PERIOD_S = 4
SETTLE_S = DIE_LAG_S + 6 * CORRECTION_PERIOD_S
PA_DB_PER_C = 0.06        # sim/device/e1a4_frame_power.h
DB_PER_STEP = 0.5
STATION = "02:51:58:e1:a4:01"   # the simulated board's address

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def connect(seconds, profile, *extra):
    args = ["connect", "--chip", "E1A4", "--ssid", "lab", "--security", "open", "--ap", "ssid=lab,channel=6",
            "--temperature-profile", ",".join(f"{t}:{c}" for t, c in profile), "--pps", "50",
            "--seconds", str(seconds), "--json", *extra]
    out = subprocess.run([QXSIM, *args], capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        sys.exit(f"qxsim {' '.join(args)} failed ({out.returncode}): {out.stderr[-2000:]}")
    for line in out.stdout.splitlines():
        record = json.loads(line)
        if "chip" in record:
            return record
    sys.exit("no report line")


def station_powers(pcap):
    """(time, radiotap transmit power) of the station's data frames."""
    out = subprocess.run(["tshark", "-r", pcap, "-Y", f"wlan.fc.type == 2 && wlan.ta == {STATION}", "-T", "fields",
                          "-e", "frame.time_epoch", "-e", "radiotap.txpower"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"tshark failed: {out.stderr}")
    frames = []
    for line in out.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) == 2 and fields[1]:
            frames.append((float(fields[0]), int(fields[1])))
    return frames


def known(seconds):
    return [s for s in seconds if s.get("tx_power_dbm") is not None and s.get("target_dbm") is not None]


def check_settle():
    profile = [(0, 25), (60, 70), (150, 0)]
    with tempfile.TemporaryDirectory() as folder:
        pcap = os.path.join(folder, "air.pcap")
        report = connect(240, profile, "--air-pcap", pcap)
        frames = station_powers(pcap)
    check(report["connected"], f"not connected: {report.get('problem')}")
    seconds = report["timeline"][0]["seconds"]
    both = known(seconds)
    check(len(both) > 200, f"seconds with both powers: {len(both)}")
    settled, worst = report.get("settled_after_s"), report.get("max_error_db")
    check(settled is not None and settled <= SETTLE_S, f"settled_after_s {settled}, want at most {SETTLE_S}")
    check(worst is not None and worst <= 1.0, f"max_error_db {worst}")

    bounds = [t for t, _ in profile] + [float("inf")]
    for start, end in zip(bounds, bounds[1:]):
        late = [s for s in both if start + SETTLE_S <= s["clock"] < end]
        check(late, f"no second with both powers from {start + SETTLE_S} to {end}")
        off = [(s["clock"], s["tx_power_dbm"], s["target_dbm"]) for s in late
               if abs(s["tx_power_dbm"] - s["target_dbm"]) > 1.0]
        check(not off, f"off by more than 1 dB {SETTLE_S} s after the point at {start}: {off[:5]}")
        offsets = [s["alc_offset"] for s in seconds if start + SETTLE_S <= s["clock"] < end]
        moves = [b - a for a, b in zip(offsets, offsets[1:]) if b != a]
        check(all(m > 0 for m in moves) or all(m < 0 for m in moves),
              f"the offset turns back {SETTLE_S} s after the point at {start}: moves {moves}")

    check(len(frames) > 5000, f"{len(frames)} data frames of the station with a power in the capture")
    for s in both:
        shown = {p for t, p in frames if s["clock"] - 1 <= t <= s["clock"]}
        check(math.floor(s["tx_power_dbm"]) in shown,
              f"timeline power {s['tx_power_dbm']} at {s['clock']:.1f} s not on the air {sorted(shown)}")

    hottest = max(both, key=lambda s: s["temperature_c"])
    coldest = min(both, key=lambda s: s["temperature_c"])
    want = PA_DB_PER_C * (hottest["temperature_c"] - coldest["temperature_c"]) / DB_PER_STEP
    got = hottest["alc_offset"] - coldest["alc_offset"]
    check(abs(got - want) <= 2, f"offset {got} steps between {coldest['temperature_c']:.1f} and "
          f"{hottest['temperature_c']:.1f} C, want {want:.1f}")

    at_25 = [s for s in seconds if s["tx_power_dbm"] is not None and s["clock"] < 30 and abs(s["temperature_c"] - 25) < 0.5]
    check(at_25, "no second with a data frame at 25 C")
    check(all(s["gain_state"] == 0 and s["low_rf"] == 0 for s in at_25),
          f"at 25 C: {[(s['clock'], s['gain_state'], s['low_rf']) for s in at_25][:5]}")
    check(hottest["gain_state"] == 2, f"the high set when hot: {hottest['gain_state']}")
    last = seconds[-1]
    check(last["gain_state"] == 1 and last["low_rf"] == 1, f"at 0 C: gain_state {last['gain_state']}, low_rf {last['low_rf']}")
    check(last["dpd_runs"] > seconds[0]["dpd_runs"], f"no DPD re-run: {seconds[0]['dpd_runs']} -> {last['dpd_runs']}")


def check_off():
    report = connect(60, [(0, 25), (20, 60)], "--tx-power-comp", "off")
    check(report["connected"], f"not connected: {report.get('problem')}")
    seconds = report["timeline"][0]["seconds"]
    check(len({s["alc_offset"] for s in seconds}) == 1, f"the offset moved: {sorted({s['alc_offset'] for s in seconds})}")
    both = known(seconds)
    check(len(both) > 40, f"seconds with both powers: {len(both)}")
    for s in both:
        want = -PA_DB_PER_C * (s["temperature_c"] - 25)
        got = s["tx_power_dbm"] - s["target_dbm"]
        check(abs(got - want) <= 0.1, f"at {s['clock']:.1f} s (die {s['temperature_c']:.2f}): off by {got:.2f}, want {want:.2f}")
    hottest = max(both, key=lambda s: s["temperature_c"])
    check(hottest["tx_power_dbm"] - hottest["target_dbm"] < -1.5, f"the drift at the hottest second: {hottest}")


if shutil.which("tshark") is None:
    print("tshark is missing")
    sys.exit(77)
if MODE == "settle":
    check_settle()
elif MODE == "off":
    check_off()
else:
    sys.exit(f"unknown mode {MODE}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
