#!/usr/bin/env python3
"""MCU calibrations as the device sees them (`--json` "calibrations"): qxsim bringup tunes an
E1F6-class adapter to a 5 GHz channel, whose switch runs the receive DC-offset calibration
(id 3, tag 3) and the LC calibration (id 6, tag 6); start-up runs the transmit-shaping
calibration (id 15, tag 0). From the calibrations' rules:

  - an awaited calibration (tag = id) ends when the device answers: the next calibration
    command leaves after that answer;
  - silenced with --mcu-ignore 31:ID it ends after exactly 300 virtual ms of polls: the next
    command arrives 300 ms (plus the transfer) after it, and it has no answer;
  - transmit shaping is untagged, never answered, and holds the driver 300 ms.
"""
import json
import subprocess
import sys

QXSIM = sys.argv[1]
SLACK_MS = 2.0   # the command's own transfer and the register accesses between two commands


def calibrations(*extra):
    out = subprocess.run([QXSIM, "bringup", "--chip", "E1F6", "--channel", "36", "--json", *extra],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim bringup {' '.join(extra)} failed ({out.returncode}): {out.stderr}")
    for line in out.stdout.splitlines():
        if line.startswith('{"calibrations"'):
            return json.loads(line)["calibrations"]
    sys.exit("no calibrations line in the output")


def find(cals, cal_id):
    found = [c for c in cals if c["id"] == cal_id]
    if not found:
        sys.exit(f"calibration {cal_id} never reached the device: {cals}")
    return found[-1]


def following(cals, cal):
    later = [c for c in cals if c["sent_ms"] > cal["sent_ms"]]
    return min(later, key=lambda c: c["sent_ms"]) if later else None


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


plain = calibrations()
shaping = find(plain, 15)
check(shaping["tag"] == 0 and shaping["answered_ms"] is None, f"TX shaping untagged and unanswered: {shaping}")
after = following(plain, shaping)
check(after is None or round(after["sent_ms"] - shaping["sent_ms"], 3) >= 300, f"TX shaping held 300 ms: {shaping} {after}")
for cal_id in (3, 6):
    cal = find(plain, cal_id)
    check(cal["tag"] == cal_id and cal["band"] == "5", f"calibration {cal_id} tagged with its id on 5 GHz: {cal}")
    check(cal["answered_ms"] is not None, f"calibration {cal_id} answered: {cal}")
dcoc, lc = find(plain, 3), find(plain, 6)
check(dcoc["answered_ms"] <= lc["sent_ms"] <= dcoc["answered_ms"] + SLACK_MS,
      f"LC follows the DC-offset calibration's answer: {dcoc} {lc}")

silenced = calibrations("--mcu-ignore", "31:3")
dcoc, lc = find(silenced, 3), find(silenced, 6)
check(dcoc["answered_ms"] is None, f"silenced DC-offset calibration unanswered: {dcoc}")
check(lc["answered_ms"] is not None, f"LC still answered: {lc}")
check(300 <= round(lc["sent_ms"] - dcoc["sent_ms"], 3) <= 300 + SLACK_MS,
      f"the silenced calibration waits exactly 300 ms: {dcoc} {lc}")

shaping = find(calibrations("--mcu-ignore", "31"), 15)
check(shaping["answered_ms"] is None, f"TX shaping unanswered: {shaping}")

refused = subprocess.run([QXSIM, "bringup", "--chip", "E1F6", "--mcu-ignore", "31:x"], capture_output=True, text=True)
check(refused.returncode == 2 and "--mcu-ignore" in refused.stderr, f"a bad --mcu-ignore is refused: {refused.stderr}")
refused = subprocess.run([QXSIM, "bringup", "--chip", "E1F6", "--mcu-ignore", "128"], capture_output=True, text=True)
check(refused.returncode == 2 and "--mcu-ignore" in refused.stderr, f"command 128 is refused: {refused.stderr}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("calibrations: answered, silenced and transmit-shaping waits hold")
