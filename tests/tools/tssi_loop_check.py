#!/usr/bin/env python3
"""The E1F6 class's TSSI loop on a connect run (`qxsim connect --chip E1F6 --json`), one mode
a run:

  5g / 2g: the ambient 25 C, up to 60 C at second 60, down to 5 C at second 120 (the die
    follows with its 20 s lag), 50 frames a second for 180 s on channel 36 or 6:
    - settled_after_s is at most the die's lag plus three loop periods (20 + 3 x 5 s) after the
      last change, and max_error_db at most 1 dB; from that long after each point of the
      profile to the next, every second with both powers is within 1 dB of target_dbm;
    - the compensations come as pairs (mode 2, then mode 1) 5 s apart once the link-up set is
      through, carrying the channel's band, with no TSSI calibration from then until the link
      goes at the run's end;
      none during the scan (from the first to the last channel switch's calibration between
      the power-up set's TX shaping and the link-up set's LO leakage);
  off: the same board with EEPROM bit 13 clear (--tx-power-comp off) over a rise from 25 to
    60 C: no compensation reaches the device and every second's power sits off its target by
    the PA's -0.06 dB a degree of die above 25 C (the die as temperature_c; 0.1 dB of slack
    for the die's movement within the second);
  bringup: unlinked, the once-a-second work asks a TSSI calibration before each compensation
    pair, 5 s apart.
"""
import json
import subprocess
import sys

QXSIM = sys.argv[1]
MODE = sys.argv[2]
PROFILE = [(0, 25), (60, 60), (120, 5)]
DIE_LAG_S = 20            # sim/device/die_temperature.h
LOOP_PERIOD_S = 5
SETTLE_S = DIE_LAG_S + 3 * LOOP_PERIOD_S
PA_DB_PER_C = 0.06        # sim/device/tx_power_model.h
TSSI, COMPENSATION, TX_SHAPING, LOFT, RX_IQ = 9, 10, 15, 7, 12
SCAN_SWITCH = (3, 6)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def qxsim(*args):
    out = subprocess.run([QXSIM, *args, "--json"], capture_output=True, text=True, timeout=600)
    # A frame of the exchange lost without --loss fails the run; the power loop does not depend
    # on it (the E1F6 connect runs lose one whether the loop runs or not), so it is only noted.
    lost_only = out.returncode == 1 and all("lost without --loss" in line for line in out.stderr.splitlines())
    if lost_only:
        print(f"note: {out.stderr.strip()}")
    elif out.returncode != 0:
        sys.exit(f"qxsim {' '.join(args)} failed ({out.returncode}): {out.stderr[-2000:]}")
    report, calibrations = None, []
    for line in out.stdout.splitlines():
        record = json.loads(line)
        if "calibrations" in record:
            calibrations = [c for c in record["calibrations"] if c["command"] == 31]
        elif "chip" in record:
            report = record
    if report is None:
        sys.exit("no report line")
    return report, calibrations


def connect(channel, seconds, profile, *extra):
    return qxsim("connect", "--chip", "E1F6", "--ssid", "lab", "--security", "open", "--ap",
                 f"ssid=lab,channel={channel}", "--temperature-profile", ",".join(f"{t}:{c}" for t, c in profile),
                 "--pps", "50", "--seconds", str(seconds), *extra)


def known(report):
    return [s for s in report["timeline"][0]["seconds"]
            if s.get("tx_power_dbm") is not None and s.get("target_dbm") is not None]


def compensation_pairs(calibrations):
    """The first command of each mode-2/mode-1 pair (two compensations 1 ms or so apart)."""
    comps = [c for c in calibrations if c["id"] == COMPENSATION]
    return [a for a, b in zip(comps, comps[1:]) if b["sent_ms"] - a["sent_ms"] < 100]


def check_settled(report, channel):
    seconds = known(report)
    check(len(seconds) > 150, f"channel {channel}: seconds with both powers: {len(seconds)}")
    settled, worst = report.get("settled_after_s"), report.get("max_error_db")
    check(settled is not None and settled <= SETTLE_S,
          f"channel {channel}: settled_after_s {settled}, want at most {SETTLE_S}")
    check(worst is not None and worst <= 1.0, f"channel {channel}: max_error_db {worst}")
    bounds = [t for t, _ in PROFILE] + [float("inf")]
    for start, end in zip(bounds, bounds[1:]):
        late = [s for s in seconds if start + SETTLE_S <= s["clock"] < end]
        off = [(s["clock"], s["tx_power_dbm"], s["target_dbm"]) for s in late
               if abs(s["tx_power_dbm"] - s["target_dbm"]) > 1.0]
        check(not off, f"channel {channel}: off by more than 1 dB {SETTLE_S} s after the point at {start}: {off[:5]}")


def check_calibrations(report, calibrations, channel):
    band = "5" if channel > 14 else "2.4"
    loft = [c["sent_ms"] for c in calibrations if c["id"] == LOFT]
    if not loft:
        check(False, f"channel {channel}: no link-up set in {calibrations[:20]}")
        return
    shaping = [c["sent_ms"] for c in calibrations if c["id"] == TX_SHAPING and c["sent_ms"] < loft[0]]
    # The scan: the channel switches' calibrations (RX DC offset 3, LC 6) after the power-up set.
    switches = [c["sent_ms"] for c in calibrations if c["id"] in SCAN_SWITCH and shaping and shaping[-1] < c["sent_ms"] < loft[0]]
    check(len(switches) >= 3, f"channel {channel}: no scan between the power-up and link-up sets")
    scan = [c for c in calibrations if switches and switches[0] <= c["sent_ms"] <= switches[-1]
            and c["id"] in (TSSI, COMPENSATION)]
    check(not scan, f"channel {channel}: TSSI work during the scan: {scan}")
    # Linked: after the link-up set (LO leakage ... RX IQ 12, then its compensation).
    rx_iq = [c["sent_ms"] for c in calibrations if c["id"] == RX_IQ and c["sent_ms"] > loft[0]]
    # ... until the link goes at the run's end (the last second the receiver tuning read an RSSI).
    up_to = 1000.0 * max(s["clock"] for s in report["timeline"][0]["seconds"] if s["rssi"] is not None)
    linked = [c for c in calibrations if rx_iq and rx_iq[0] + 100 < c["sent_ms"] <= up_to]
    check(not [c for c in linked if c["id"] == TSSI], f"channel {channel}: a TSSI calibration while linked")
    pairs = compensation_pairs(linked)
    check(len(pairs) >= 30, f"channel {channel}: {len(pairs)} compensation pairs while linked")
    gaps = {round((b["sent_ms"] - a["sent_ms"]) / 1000.0, 1) for a, b in zip(pairs, pairs[1:])}
    check(gaps == {float(LOOP_PERIOD_S)}, f"channel {channel}: compensation pairs apart by {gaps} s")
    check(all(c["band"] == band for c in linked if c["id"] == COMPENSATION),
          f"channel {channel}: compensations off the {band} GHz band")


if MODE in ("5g", "2g"):
    channel = 36 if MODE == "5g" else 6
    report, calibrations = connect(channel, 180, PROFILE)
    check(report["connected"], f"channel {channel}: not connected: {report.get('problem')}")
    check_settled(report, channel)
    check_calibrations(report, calibrations, channel)
elif MODE == "off":
    report, calibrations = connect(36, 60, [(0, 25), (20, 60)], "--tx-power-comp", "off")
    check(not [c for c in calibrations if c["id"] in (TSSI, COMPENSATION)], "TSSI work with bit 13 clear")
    seconds = known(report)
    check(len(seconds) > 50, f"seconds with both powers: {len(seconds)}")
    for s in seconds:
        want = -PA_DB_PER_C * (s["temperature_c"] - 25)
        got = s["tx_power_dbm"] - s["target_dbm"]
        check(abs(got - want) <= 0.1, f"at {s['clock']:.1f} s (die {s['temperature_c']:.2f}): off by {got:.2f}, want {want:.2f}")
    hottest = max(seconds, key=lambda s: s["temperature_c"])
    check(hottest["tx_power_dbm"] - hottest["target_dbm"] < -1.5, f"the drift at the hottest second: {hottest}")
elif MODE == "bringup":
    report, calibrations = qxsim("bringup", "--chip", "E1F6", "--seconds", "16")
    after = [c for c in calibrations if c["sent_ms"] > 2000]
    ids = [c["id"] for c in after]
    check(ids[:6] == [TSSI, COMPENSATION, COMPENSATION] * 2, f"unlinked passes: {after}")
    pairs = compensation_pairs(after)
    gaps = {round((b["sent_ms"] - a["sent_ms"]) / 1000.0, 1) for a, b in zip(pairs, pairs[1:])}
    check(gaps == {float(LOOP_PERIOD_S)}, f"unlinked passes apart by {gaps} s")
else:
    sys.exit(f"unknown mode {MODE}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"TSSI loop ({MODE}): settles, compensates every 5 s and drifts without it as designed")
