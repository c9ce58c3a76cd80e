#!/usr/bin/env python3
"""LED commands of the E1xx chips in `qxsim connect --json` and `qxsim oid --json` ("leds": ms,
index, mode). From the LED command's rules:

  - every command is followed by a 500 microsecond wait, so the commands of one LED change
    (all four LEDs off, then the pattern) follow each other 0.5 ms apart and no more than
    1 ms, and a link up (E1A4, E1F6: several LED changes) ends its 4-way handshake 1.1 s
    after the association at most (the access point starts it after a second; 500 ms waits
    held it for 2.5 s);
  - mode 18 holds further LED changes for 6 s, mode 5 shown for LED status 17 for 120 s, mode 1
    shown for status 18 for 1 s: with the LED driven by OID_QX_LED (registry LEDCtlBySW 1,
    LEDMode 10) values 0, 1 and 2 (statuses 16, 17, 18) start these holds; a link up, a lost
    link and the rest of a change that fall inside a hold send nothing, and when the hold
    ends the adapter's LED status is shown again.
"""
import json
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
GAP_MIN_MS = 0.5
GAP_MAX_MS = 1.0
# The access point starts the 4-way handshake a second after the association; the link up's
# LED changes wait 500 us a command (milliseconds in all), with 500 ms waits 2.5 s.
HANDSHAKE_MAX_S = 1.1


def run(args):
    out = subprocess.run([QXSIM, *args], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"qxsim {' '.join(args)} failed ({out.returncode}): {out.stderr[-2000:]}")
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def changes(leds):
    """The LED changes: each opens with LED 0 switched off (mode 1), then LEDs 1-3, then the
    pattern on the chip's LED (E1A4 LED 1, the E1F6 class LED 2)."""
    groups = []
    for led in leds:
        if groups and not (led["index"] == 0 and led["mode"] == 1):
            groups[-1].append(led)
        else:
            groups.append([led])
    return groups


def check_link_up(chip):
    report = next(r for r in run(["connect", "--chip", chip, "--ssid", "qx-lab", "--security", "wpa2-ccmp",
                                  "--passphrase", "qx-lab-passphrase", "--frames", "2", "--seconds", "0",
                                  "--json"]) if "leds" in r)
    leds = report["leds"]
    if not leds:
        sys.exit(f"{chip}: no LED command in the run")
    for group in changes(leds):
        gaps = [b["ms"] - a["ms"] for a, b in zip(group, group[1:])]
        if any(g < GAP_MIN_MS or g > GAP_MAX_MS for g in gaps):
            sys.exit(f"{chip}: LED commands of one change {gaps} ms apart, not 0.5-1 ms: {group}")
    four_way = report["phases"].get("four_way", -1)
    if not 0 <= four_way <= HANDSHAKE_MAX_S:
        sys.exit(f"{chip}: the 4-way handshake took {four_way} s (phases {report['phases']})")
    print(f"{chip}: {len(leds)} LED commands in {len(changes(leds))} changes; 4-way {four_way:.3f} s", flush=True)


SCRIPT = """\
set OID_QX_LED u32:0
set OID_802_11_SSID ssid:qx-lab
wait 10
set OID_QX_LED u32:1
wait 5
ap 1 off
wait 125
set OID_QX_LED u32:2
wait 3
"""


def check_holds(chip):
    with tempfile.TemporaryDirectory() as folder:
        registry = os.path.join(folder, "registry")
        script = os.path.join(folder, "script")
        with open(registry, "w") as f:
            f.write("LEDCtlBySW = 1\nLEDMode = 10\n")
        with open(script, "w") as f:
            f.write(SCRIPT)
        lines = run(["oid", "--chip", chip, "--ap", "ssid=qx-lab", "--registry", registry, "--script", script,
                     "--json"])
    leds = next(line for line in lines if "leds" in line)["leds"]
    # The holds start with their commands: the first of mode 18 (status 16) and of mode 5
    # (status 17); status 18's change sends only its first command (LED 0 off, mode 1) before its
    # hold drops the rest, a change of that one command.
    first18 = next((led for led in leds if led["mode"] == 18), None)
    first5 = next((led for led in leds if led["mode"] == 5), None)
    single = [g[0] for g in changes(leds) if len(g) == 1 and g[0]["mode"] == 1 and g[0]["index"] == 0]
    if first18 is None or first5 is None or not single:
        sys.exit(f"{chip}: a hold did not start: {leds}")
    holds = [(first18["ms"], first18["ms"] + 6000, 18), (first5["ms"], first5["ms"] + 120000, 5),
             (single[-1]["ms"], single[-1]["ms"] + 1000, 1)]
    if not (holds[0][1] <= holds[1][0] and holds[1][1] <= holds[2][0]):
        sys.exit(f"{chip}: the holds are not in the order of the script: {holds}")
    for begin, end, mode in holds:
        inside = [led for led in leds if begin < led["ms"] < end]
        if inside:
            sys.exit(f"{chip}: commands inside the {end - begin:.0f} ms hold of mode {mode}: {inside}")
    # After the 6 s and 120 s holds the adapter's LED status is shown again.
    for begin, end, mode in holds[:2]:
        after = [led for led in leds if end <= led["ms"] < end + 1000]
        if not after:
            sys.exit(f"{chip}: nothing shown after the hold of mode {mode} ended at {end:.0f} ms: {leds}")
    print(f"{chip}: holds {[(round(b), round(e), m) for b, e, m in holds]}", flush=True)


def main():
    for chip in ["E1A4", "E1F6"]:
        check_link_up(chip)
    check_holds("E1F6")


main()
