#!/usr/bin/env python3
"""The C5A1 traffic monitor in `qxsim traffic --seconds S` (`--json` "timeline"'s traffic_level and
mcu_traffic_state): the station sends a burst of frames, the access point returns them, then
the link stays up idle. From the monitor's rules (registry TrafficMonitorConfig bit 0 runs its
100 ms steps; a second whose activity sums to 250,000 or more is busy; the level is 0 while an
entry of the five-second history is above 200,000 and 5 once an idle second, summing 0, is in
it with none above 200,000):

  - while loaded the firmware is told busy (state 2), and the level is 0: a busy second enters
    the history with its sum, so sustained heavy traffic is the busiest level, not idle;
  - the first idle second tells the firmware idle (state 0); the level stays 0 while a busy
    second is in the history (five seconds) and is 5 from then to the end;
  - without the configuration bit the steps never run: traffic_level is null throughout;
  - every frame comes back once (exit 0).
"""
import json
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
FRAMES = 6000
IDLE_SECONDS = 7
HISTORY_SECONDS = 5


def run(registry_text):
    with tempfile.TemporaryDirectory() as tmp:
        args = [QXSIM, "traffic", "--chip", "C5A1", "--frames", str(FRAMES), "--seconds", str(IDLE_SECONDS), "--json"]
        if registry_text is not None:
            path = os.path.join(tmp, "registry.txt")
            with open(path, "w") as f:
                f.write(registry_text)
            args += ["--registry", path]
        out = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({out.returncode}): {out.stderr[-2000:]}")
    for line in out.stdout.splitlines():
        if line.startswith('{"chip"'):
            report = json.loads(line)
            if report["lost"] != 0 or report["received"] != FRAMES:
                sys.exit(f"frames lost: {line[:400]}")
            return report["timeline"]
    sys.exit("no JSON line in the output")


def main():
    seconds = run("TrafficMonitorConfig = 1\n")
    shape = [(round(s["clock"], 1), s["traffic_level"], s["mcu_traffic_state"]) for s in seconds]
    if any(s["traffic_level"] is None or s["mcu_traffic_state"] is None for s in seconds):
        sys.exit(f"a second without the monitor: {shape}")
    busy = [i for i, s in enumerate(seconds) if s["mcu_traffic_state"] == 2]
    if len(busy) < 2 or busy != list(range(busy[0], busy[-1] + 1)):
        sys.exit(f"no run of busy seconds: {shape}")
    if any(seconds[i]["traffic_level"] != 0 for i in busy):
        sys.exit(f"sustained load is not level 0: {shape}")
    after = seconds[busy[-1] + 1:]
    if len(after) < HISTORY_SECONDS + 2 or any(s["mcu_traffic_state"] != 0 for s in after):
        sys.exit(f"the firmware is not told idle after the load: {shape}")
    # The busy seconds leave the history one by one; the last goes after five idle seconds.
    held = [s["traffic_level"] for s in after[:HISTORY_SECONDS - 1]]
    rest = [s["traffic_level"] for s in after[HISTORY_SECONDS:]]
    if held != [0] * (HISTORY_SECONDS - 1) or not rest or any(level != 5 for level in rest):
        sys.exit(f"idle does not read 5 once the busy seconds left the history: {shape}")
    print(f"monitor on: {shape}", flush=True)

    off = run(None)
    if any(s["traffic_level"] is not None for s in off):
        sys.exit(f"a level without the configuration bit: {[s['traffic_level'] for s in off]}")
    print("monitor steps off: traffic_level null", flush=True)


main()
