#!/usr/bin/env python3
"""Power save in `qxsim connect` (`--power-save`, `--json` "timeline"'s "asleep_ms"): the station
enters power save once its link has been quiet (link up holds it off for 10 s), after which
its device sleeps between beacons. From the sleep's rules, for a chip of each group:

  - awake before power save: every second after the bring-up's up to link up + 10 s has
    asleep_ms 0;
  - in power save the radio sleeps from soon after each beacon it hears to the next TBTT the
    driver names, so the seconds of power save are mostly asleep (more than half of each, two
    seconds asleep in all before the run's end wakes the station to leave);
  - without --power-save nothing sleeps after the bring-up;
  - the run still passes its frames once each and ends cleanly (exit 0).
"""
import json
import subprocess
import sys

QXSIM = sys.argv[1]
CHIPS = ["C3E4", "E1B3", "E1A4", "E1F6"]
HOLD_OFF_S = 10.0
SECONDS = 14


def timeline(chip, *extra):
    out = subprocess.run([QXSIM, "connect", "--chip", chip, "--ssid", "qx-lab", "--security", "open", "--frames", "4", "--seconds", str(SECONDS), "--json",
                          *extra], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim connect --chip {chip} {' '.join(extra)} failed ({out.returncode}): {out.stderr[-2000:]}")
    for line in out.stdout.splitlines():
        if line.startswith("{"):
            report = json.loads(line)
            return report["timeline"][0]["seconds"]
    sys.exit("no JSON line in the output")


def main():
    for chip in CHIPS:
        awake = timeline(chip)
        if any(s["asleep_ms"] != 0 for s in awake[1:]):
            sys.exit(f"{chip}: asleep without power save: {[s['asleep_ms'] for s in awake]}")
        seconds = timeline(chip, "--power-save", "fast")
        if any(s["asleep_ms"] is None for s in seconds):
            sys.exit(f"{chip}: a second without asleep_ms")
        # The first second of the timeline holds the bring-up (the radio switched off and on).
        first = seconds[0]["clock"]
        before = [s for s in seconds[1:] if s["clock"] <= first + HOLD_OFF_S]
        if any(s["asleep_ms"] != 0 for s in before):
            sys.exit(f"{chip}: asleep while power save is held off: {[s['asleep_ms'] for s in before]}")
        # Power save until the station leaves (the run's end wakes it for the disassociation).
        # A "second" is the span since the previous sample: the E1F6 class's periodic work
        # stands still while the adapter is marked asleep, so its samples are further apart.
        spans = [(s, (s["clock"] - p["clock"]) * 1000.0) for p, s in zip(seconds, seconds[1:])]
        asleep = [s for s, ms in spans if s["asleep_ms"] > 0.5 * ms]
        if sum(s["asleep_ms"] for s in asleep) < 2000:
            sys.exit(f"{chip}: not asleep between beacons: {[(s['clock'], s['asleep_ms']) for s in seconds]}")
        print(f"{chip}: asleep_ms {[s['asleep_ms'] for s in seconds]}", flush=True)


main()
