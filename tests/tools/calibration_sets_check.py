#!/usr/bin/env python3
"""The calibration sets as the device sees them in `qxsim bringup --json` ("calibrations"):

  - the E1F6 class's power-up set at start-up: temperature sensor (id 2), the receive DC offset
    of channel 1 (id 3, 2.4 GHz) from the set's switch to channel 1, RC (id 4), the TSSI
    calibration of 2.4 GHz (id 9) and compensation (id 10) of the factory board's TSSI switch,
    TX shaping (id 15, untagged), one after the other (no DPD or R in the factory
    configuration); E1B5 the same;
  - with --mcu-ignore 31 each awaited member costs its full poll (300 ms, the compensation
    150 ms): from the temperature sensor's command to TX shaping's, four 300 ms polls, one of
    150 ms and the channel switch's 10 ms wait;
  - E1B3/E1D9 without configuration: R (id 1), VCO (id 12), one receive DC offset (id 2);
  - E1A4 in its order: R, TX DC offset (9), bandwidth twice (6), LOFT (4), TX IQ (5), RX IQ (8),
    DPD (7).
"""
import json
import subprocess
import sys

QXSIM = sys.argv[1]
SLACK_MS = 20.0   # the channel command, the initial-gain answer and the register accesses


def calibrations(chip, *extra):
    out = subprocess.run([QXSIM, "bringup", "--chip", chip, "--json", *extra], capture_output=True, text=True,
                         timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim bringup --chip {chip} {' '.join(extra)} failed ({out.returncode}): {out.stderr}")
    for line in out.stdout.splitlines():
        if line.startswith('{"calibrations"'):
            return [c for c in json.loads(line)["calibrations"] if c["command"] == 31]
    sys.exit("no calibrations line in the output")


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run_from(cals, first_id, length):
    ids = [c["id"] for c in cals]
    if first_id not in ids:
        return []
    at = ids.index(first_id)
    return cals[at:at + length]


POWER_UP_IDS = [2, 3, 4, 9, 10, 15]
for chip in ("E1F6", "E1B5"):
    power_up = run_from(calibrations(chip), 2, len(POWER_UP_IDS))
    check([c["id"] for c in power_up] == POWER_UP_IDS, f"{chip} power-up set: {power_up}")
    if len(power_up) == len(POWER_UP_IDS):
        check(power_up[1]["band"] == "2.4", f"{chip}: the set's DC offset is channel 1's: {power_up[1]}")
        check(power_up[3]["band"] == "2.4", f"{chip}: the set's TSSI calibration is channel 1's: {power_up[3]}")
        check([c["tag"] for c in power_up] == [2, 3, 4, 9, 10, 0], f"{chip}: tags by id, TX shaping untagged: {power_up}")

silenced = run_from(calibrations("E1F6", "--mcu-ignore", "31"), 2, len(POWER_UP_IDS))
check([c["id"] for c in silenced] == POWER_UP_IDS, f"silenced power-up set: {silenced}")
if len(silenced) == len(POWER_UP_IDS):
    span = silenced[-1]["sent_ms"] - silenced[0]["sent_ms"]
    check(1360 <= span <= 1360 + SLACK_MS, f"four 300 ms polls, one of 150 ms and the switch's 10 ms: {span} ms")
    check(all(c["answered_ms"] is None for c in silenced), f"nothing answered: {silenced}")

for chip in ("E1B3", "E1D9"):
    power_on = run_from(calibrations(chip), 1, 3)
    check([c["id"] for c in power_on] == [1, 12, 2], f"{chip} power-on set without configuration: {power_on}")

e1a4 = run_from(calibrations("E1A4"), 1, 8)
check([c["id"] for c in e1a4] == [1, 9, 6, 6, 4, 5, 8, 7], f"E1A4 power-on set order: {e1a4}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("calibration sets: power-up, silenced, power-on and E1A4 order as designed")
