#!/usr/bin/env python3
"""The crystal follows its access point: qxsim connect runs each chip below with the station's
crystal 8 ppm high and the access point's carrier 8 ppm low (a 16 ppm gap), next to a second
BSS on the same channel whose carrier is 40 ppm low, and the JSON timeline must show:

  - the joined BSS's beacons report beyond the start threshold before the trim moves;
  - the trim moves up (the report is negative: the access point is below the station), by
    one code at a time, in the seconds the calibration runs: every second once it is active
    but the two of every five the station's VCO calibration holds it off;
  - it stops in the first second whose report lies inside the stop band and stays there to
    the end of the link.

Thresholds and stop bands for CCK beacons (2.4 GHz), by chip: older chips start at 4 and stop
inside -2..2, E1A4 19 and -5..5, the other E1xx chips 19 and -10..10.

Then the other BSS moves nothing: with the joined access point on the station's own carrier
the trim never moves, whatever the other one reports. And qxsim explore over 20 seeds of an
E1F6-class run agrees: every seed passes (a run whose trim still moves in its last five
linked seconds fails).
"""
import json
import subprocess
import sys

QXSIM = sys.argv[1]
BANDS = {"C6B8": (4, 2), "E1A4": (19, 5), "E1B3": (19, 10), "E1F6": (19, 10)}
HELD_OFF_SECONDS = 2   # of every five: the VCO calibration's countdown
COMMON = ["--ssid", "qx-lab", "--security", "open", "--xtal-ppm", "8", "--seconds", "40", "--json"]
failures = []


def fail(chip, text):
    failures.append(f"{chip}: {text}")


def timeline(chip, own_ppm):
    cmd = [QXSIM, "connect", "--chip", chip, "--ap", f"ssid=qx-lab,channel=1,ppm={own_ppm}",
           "--ap", "ssid=other,channel=1,ppm=-40"] + COMMON
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    lines = [l for l in out.stdout.splitlines() if l.startswith('{"chip"')]
    if out.returncode != 0 or not lines:
        fail(chip, f"run failed (exit {out.returncode}): {out.stderr[-300:]}")
        return None
    seconds = json.loads(lines[0])["timeline"][0]["seconds"]
    # The link's seconds: from the first beacon report to the last second with a tuning.
    linked = [s for s in seconds if s["freq_offset"] is not None and s["rssi"] is not None]
    if len(linked) < 30:
        fail(chip, f"only {len(linked)} linked seconds")
        return None
    return linked


def check_converges(chip):
    start, half = BANDS[chip]
    linked = timeline(chip, -8)
    if linked is None:
        return
    trims = [s["xtal_trim"] for s in linked]
    reports = [s["freq_offset"] for s in linked]
    first = next((k for k in range(1, len(trims)) if trims[k] != trims[k - 1]), None)
    if first is None:
        fail(chip, f"the trim never moved (reports {reports[:3]}...)")
        return
    if abs(reports[first - 1]) < start:
        fail(chip, f"the trim moved at a report of {reports[first - 1]}, inside the start threshold {start}")
    settled = next((k for k in range(first, len(reports)) if -half <= reports[k] <= half), None)
    if settled is None:
        fail(chip, f"the report never reached -{half}..{half}: {reports}")
        return
    idle = 0
    for k in range(first, settled + 1):
        step = trims[k] - trims[k - 1]
        if step not in (0, 1):
            fail(chip, f"second {k}: the trim moved by {step} (report {reports[k - 1]})")
        idle = idle + 1 if step == 0 else 0
        if idle > HELD_OFF_SECONDS:
            fail(chip, f"second {k}: no step for {idle} seconds while the report was {reports[k - 1]}")
    if any(t != trims[settled] for t in trims[settled:]):
        fail(chip, f"the trim moved again after the report {reports[settled]} came inside the band: {trims[settled:]}")
    if len(trims) - settled < 5:
        fail(chip, "the run ended within five seconds of the band")
    print(f"{chip}: report {reports[first - 1]} -> {reports[settled]}, trim {trims[first - 1]} -> {trims[settled]} "
          f"in {settled - first + 1} seconds")


def check_other_bss_moves_nothing(chip):
    linked = timeline(chip, 8)
    if linked is None:
        return
    trims = {s["xtal_trim"] for s in linked}
    if len(trims) != 1:
        fail(chip, f"with the own access point on the station's carrier the trim moved: {sorted(trims)}")
    if any(s["freq_offset"] != 0 for s in linked):
        fail(chip, "the joined BSS's report is not 0 on a shared carrier")


def check_explore():
    cmd = [QXSIM, "explore", "--verb", "connect", "--chip", "E1F6", "--ap", "ssid=qx-lab,channel=1,ppm=-8",
           "--ap", "ssid=other,channel=1,ppm=-40"] + COMMON + ["--seeds", "0..19", "--jobs", "2"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if out.returncode != 0 or "20 seeds pass" not in out.stdout:
        fail("explore", out.stdout[-600:] + out.stderr[-300:])


for chip in BANDS:
    check_converges(chip)
    check_other_bss_moves_nothing(chip)
check_explore()
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
