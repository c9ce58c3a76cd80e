#!/usr/bin/env python3
"""An uncalibrated radio costs the newer chips' receiver SNR, and the cost follows the die:
qxsim connect runs E1F6, E1B3 and E1A4 at a link SNR of 20 dB with the access point sending
100 frames a second (CCK 1 Mb/s) and the ambient stepping from 25 to 70 C at second 12; no
channel switch follows the connect's scan, so no receive calibration comes after the step. From the
simulated device's law (by impairment: full cost, floor right after calibration, creep a
degree of die drift away from the calibration's temperature, capped at the full cost):

  DC offset 2.0 / 0.1 / 0.10;  LO leakage 1.5 / 0.1 / 0.08;  IQ imbalance 2.5 / 0.1 / 0.12.

  - temperature_c is the die: 25 before the step, then 70 - 45 exp(-(t - 12) / 20);
  - a connect run calibrates at 25 C what its start-up sets hold: E1F6's power-up and link-up
    sets and E1A4's power-on set calibrate all three; E1B3 without configuration runs one RX DC offset
    (and its channel switches the full DC-offset calibration), never the LO leakage or IQ
    imbalance. rx_impairment_db is then the sum of min(full, 0.1 + creep |T - 25|) over the
    calibrated ones and the full cost of the others, 6.0 before the first calibration;
  - it stays up after the step: no calibration command but E1F6's transmit-power loop (TSSI
    and its compensation) reaches the device after second 12, and the loss never falls again;
  - frames fail with it: at 20 dB a CCK 1 Mb/s frame needs 14.99 dB for 10 % PER (-80 dBm
    over the -94.99 dBm floor), PER(s) = 1 / (1 + 9 exp(s - 14.99)); the receiver loses the
    share (PER(20 - L) - PER(20)) / (1 - PER(20)): under 0.03 % at L = 0.3, 4.2 % at L = 4.1
    and 23.0 % at L = 6.0, so the seconds that lose 5.5 dB or more count at least three times
    the FCS errors of those that lose 4.1 dB or less, and some;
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


# (full cost, floor, creep a degree) by impairment, and what each chip's start-up set calibrates.
LAW = {"dc": (2.0, 0.1, 0.10), "lo": (1.5, 0.1, 0.08), "iq": (2.5, 0.1, 0.12)}
CALIBRATED = {"E1F6": {"dc", "lo", "iq"}, "E1B3": {"dc"}, "E1A4": {"dc", "lo", "iq"}}


def expected_loss(chip, die):
    total = 0.0
    for name, (full, floor, creep) in LAW.items():
        total += min(full, floor + creep * abs(die - 25.0)) if name in CALIBRATED[chip] else full
    return total


def check_die(chip, seconds):
    for s in seconds:
        if abs(s["temperature_c"] - die_at(s["clock"])) > DIE_SLACK_C:
            fail(chip, f"die {s['temperature_c']} at {s['clock']:.3f} s, want {die_at(s['clock']):.2f}")


def check_impaired(chip, seconds, calibrations):
    check_die(chip, seconds)
    calibrated = False
    for s in seconds:
        loss = s["rx_impairment_db"]
        if not calibrated and abs(loss - expected_loss(chip, s["temperature_c"])) > LOSS_SLACK_DB:
            continue   # the start-up set not through yet (E1F6's link-up set follows link up by 3 s)
        calibrated = True
        want = expected_loss(chip, s["temperature_c"])
        if abs(loss - want) > LOSS_SLACK_DB:
            fail(chip, f"rx_impairment_db {loss} at {s['clock']:.3f} s (die {s['temperature_c']}), want {want:.2f}")
    if not calibrated:
        fail(chip, "the start-up set never brought the loss to its calibrated value")
    # The periodic VCO calibration of E1B3/E1D9 (id 12), the E1F6 class's transmit-power
    # loop (TSSI 9, compensation 10) and E1A4's DPD (7), which its temperature compensation
    # re-runs after a large step, leave the receive impairments alone.
    keeps = {"E1B3": {12}, "E1F6": {9, 10}, "E1A4": {7}}.get(chip, set())
    late = [c for c in calibrations if c["sent_ms"] / 1000.0 > STEP_AT and c["id"] not in keeps]
    if late:
        fail(chip, f"calibrations after the step (the check needs none): {late}")
    after = [s["rx_impairment_db"] for s in seconds if s["clock"] > STEP_AT]
    if any(b < a for a, b in zip(after, after[1:])):
        fail(chip, f"the loss fell after the step without a calibration: {after}")
    linked = [s for s in seconds if s["rssi"] is not None]
    low = [s["fcs_errors"] for s in linked if s["rx_impairment_db"] <= 4.1 + LOSS_SLACK_DB]
    high = [s["fcs_errors"] for s in linked if s["rx_impairment_db"] >= 5.5]
    if len(low) < 3 or len(high) < 3:
        fail(chip, f"too few linked seconds at 4.1 dB or less ({len(low)}) or 5.5 dB or more ({len(high)})")
        return
    mean_low, mean_high = sum(low) / len(low), sum(high) / len(high)
    if mean_high <= 0 or mean_high < 3 * mean_low:
        fail(chip, f"FCS errors a second {mean_low:.1f} losing little, {mean_high:.1f} losing 5.5 dB or more "
                   "(want 3 times and some)")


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
