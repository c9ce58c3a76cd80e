#!/usr/bin/env python3
"""An uncalibrated radio costs the newer chips' receiver SNR, and the cost follows the die:
qxsim connect runs E1F6, E1B3 and E1A4 at a link SNR of 20 dB with the access point sending
100 frames a second (CCK 1 Mb/s) and the ambient stepping from 25 to 70 C at second 12; no
channel switch follows the connect's scan, so no calibration comes after the step. From the
simulated device's law (by impairment: full cost, floor right after calibration, creep a
degree of die drift away from the calibration's temperature, capped at the full cost):

  DC offset 2.0 / 0.1 / 0.10;  LO leakage 1.5 / 0.1 / 0.08;  IQ imbalance 2.5 / 0.1 / 0.12.

  - temperature_c is the die: 25 before the step, then 70 - 45 exp(-(t - 12) / 20);
  - a connect run calibrates the DC offset at 25 C (E1F6 by its receive DC-offset command at
    each scan switch, E1B3 by the full DC-offset calibration, E1A4 by its baseband procedure
    once linked) and never the LO leakage or IQ imbalance, so rx_impairment_db is
    1.5 + 2.5 + min(2.0, 0.1 + 0.1 |T - 25|) once the DC offset is calibrated, 6.0 before;
  - it stays up after the step: no calibration command reaches the device after second 12,
    and the loss never falls again;
  - frames fail with it: at 20 dB a CCK 1 Mb/s frame needs 14.99 dB for 10 % PER (-80 dBm
    over the -94.99 dBm floor), PER(s) = 1 / (1 + 9 exp(s - 14.99)); the receiver loses the
    share (PER(20 - L) - PER(20)) / (1 - PER(20)): 4.2 % at L = 4.1 and 23.0 % at L = 6.0
    (5.5 times as many), so the seconds at 6.0 dB count at least three times the FCS errors
    of those at 4.1 dB;
  - an older chip (C5A1) has the die but no impairment: rx_impairment_db is null.
"""
import json
import math
import subprocess
import sys

QXSIM = sys.argv[1]
STEP_AT = 12.0
PROFILE = f"0:25,{STEP_AT:g}:25,{STEP_AT:g}:70"
DIE_SLACK_C = 0.15     # the die model integrates in 0.1 s steps
LOSS_SLACK_DB = 0.011  # two decimals
failures = []


def fail(chip, text):
    failures.append(f"{chip}: {text}")


def run(chip):
    out = subprocess.run([QXSIM, "connect", "--chip", chip, "--ssid", "t", "--security", "open", "--seconds", "30",
                          "--pps", "100", "--snr-profile", "0:20,60:20", "--temperature-profile", PROFILE, "--json"],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim connect --chip {chip} failed ({out.returncode}): {out.stderr}")
    timeline, calibrations = None, []
    for line in out.stdout.splitlines():
        if not line.startswith("{"):
            continue
        record = json.loads(line)
        if "timeline" in record:
            timeline = record["timeline"][0]["seconds"]
        if "calibrations" in record:
            calibrations = record["calibrations"]
    if timeline is None:
        sys.exit(f"{chip}: no timeline in the output")
    return timeline, calibrations


def die_at(t):
    return 25.0 if t <= STEP_AT else 70.0 - 45.0 * math.exp(-(t - STEP_AT) / 20.0)


def expected_loss(die):
    return 1.5 + 2.5 + min(2.0, 0.1 + 0.1 * abs(die - 25.0))


def check_die(chip, seconds):
    for s in seconds:
        if abs(s["temperature_c"] - die_at(s["clock"])) > DIE_SLACK_C:
            fail(chip, f"die {s['temperature_c']} at {s['clock']:.3f} s, want {die_at(s['clock']):.2f}")


def check_impaired(chip, seconds, calibrations):
    check_die(chip, seconds)
    calibrated = False
    for s in seconds:
        loss = s["rx_impairment_db"]
        if not calibrated and abs(loss - 6.0) <= LOSS_SLACK_DB:
            continue   # the DC offset not calibrated yet
        calibrated = True
        want = expected_loss(s["temperature_c"])
        if abs(loss - want) > LOSS_SLACK_DB:
            fail(chip, f"rx_impairment_db {loss} at {s['clock']:.3f} s (die {s['temperature_c']}), want {want:.2f}")
    if not calibrated:
        fail(chip, "the DC offset was never calibrated during the run")
    late = [c for c in calibrations if c["sent_ms"] / 1000.0 > STEP_AT]
    if late:
        fail(chip, f"calibrations after the step (the check needs none): {late}")
    after = [s["rx_impairment_db"] for s in seconds if s["clock"] > STEP_AT]
    if any(b < a for a, b in zip(after, after[1:])):
        fail(chip, f"the loss fell after the step without a calibration: {after}")
    linked = [s for s in seconds if s["rssi"] is not None]
    low = [s["fcs_errors"] for s in linked if abs(s["rx_impairment_db"] - 4.1) <= LOSS_SLACK_DB]
    high = [s["fcs_errors"] for s in linked if abs(s["rx_impairment_db"] - 6.0) <= LOSS_SLACK_DB]
    if len(low) < 3 or len(high) < 3:
        fail(chip, f"too few linked seconds at 4.1 dB ({len(low)}) or 6.0 dB ({len(high)})")
        return
    mean_low, mean_high = sum(low) / len(low), sum(high) / len(high)
    if mean_low <= 0 or mean_high < 3 * mean_low:
        fail(chip, f"FCS errors a second {mean_low:.1f} at 4.1 dB, {mean_high:.1f} at 6.0 dB (want 3 times)")


for chip in ["E1F6", "E1B3", "E1A4"]:
    seconds, calibrations = run(chip)
    check_impaired(chip, seconds, calibrations)

seconds, _ = run("C5A1")
check_die("C5A1", seconds)
if any(s["rx_impairment_db"] is not None for s in seconds):
    fail("C5A1", "an older chip reports a receive impairment")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("receive impairment: the loss follows the calibrations and the die, frames fail with it")
