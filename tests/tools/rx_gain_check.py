#!/usr/bin/env python3
"""The receive gain follows its link: qxsim connect runs each chip below under an SNR profile
(weak, then strong: the receiver saturates at the weak signal's gain, then weak again) and an
interferer on the link's channel, and every second of the JSON timeline must hold the gain the
older chips' ladders give for the second before: rx_gain[k+1] from rssi[k] (what the tuning
read), false_cca[k] and rx_gain[k] (the old gain, for C5A1's hysteresis). The ladders are
written here by hand from the chips' receive-gain rules:

  G: the board's LNA gain of the band (2.4 GHz; 5 GHz up to 64, up to 128, above).
  2.4 GHz:
    C5A1: > -55: 2G+76; > -65: 2G+60; > -75: 2G+44; else from the old gain with base 2G+28:
          false CCAs > 300: old+4 when that is below base+16; < 50: old-4 when above the base.
    C5A3, C6B8, D4B8, C8D3, C8F1, D4BC: > -65: 2G+60, else 2G+28.
    D6BC: 2G+28.   C3D1, C3E4, C3E8, C5A9: > -65: G+62, else G+46.
  5 GHz (q = 5G/3 truncated toward zero): D6BC 2G+36; C8F1 > -65: q+48 else q+32;
    others at 20 MHz > -65: q+66 else q+50, at 40/80 MHz q+74 else q+58.

E1F6 class (VGA gain, bits 8-14 of the AGC word; the higher, the more gain): S the gain the
hardware held at link up (less 6 on a USB 3 port); per second the band of the RSSI and its
base: > -45: S-48, > -60: S-32, > -75: S-16, else S; a move to a stronger band clears the
offset; more than 1000 false CCAs lower the offset by 2 down to -12, fewer than 100 raise it
by 2 up to 0; more than 10000 on an eleventh run enters a high-false-CCA mode (base S, offset
by 200/50 down to -125; left after five runs below 3000); the gain is base + offset, at
least 12.

A second after which the gain stayed at the band's initial value (2G+28, G+46 or 5G/3+50 by
chip) is also accepted: the once-a-second work resets the gain when the access point went
silent. Then the gain must act on the receiver: the strong signal loses frames with FCS errors
at the weak signal's gain and none once the tuning lowered it (D6BC, whose gain never moves,
keeps losing them); under the interferer at a weak signal C5A1's false CCAs drive its gain
down (R66 up) and fall as they do.
"""
import json
import subprocess
import sys

QXSIM = sys.argv[1]
# Heard at SNR - 95 dBm: weak (-75), strong (-10), weak (-77); the interferer comes once C5A1's
# gain has come back down from its strong rung (4 a second while false CCAs are few).
SNR = "0:20,8:20,8:85,18:85,18:18,60:18"
INTERFERER = "ch=6,dbm=-60,duty=0.5,from=34,to=46"
TWO_RUNG = {"C5A3", "C6B8", "D4B8", "C8D3", "C8F1", "D4BC"}
CHIPS = ["C5A1", "C5A3", "C8D3", "D4BC", "D6BC", "C3D1", "E1F6"]
failures = []


def fail(chip, text):
    failures.append(f"{chip}: {text}")


def band_gain(board):
    ch = board["channel"]
    idx = 0 if ch <= 14 else 1 if ch <= 64 else 2 if ch <= 128 else 3
    return board["lna_gain"][idx]


def five_thirds(g):
    q = abs(g) * 5 // 3
    return q if g >= 0 else -q


def initial(chip, board):
    g, ch = band_gain(board), board["channel"]
    if ch <= 14:
        return 2 * g + 28 if chip in TWO_RUNG | {"C5A1", "D6BC"} else g + 46
    if chip == "D6BC":
        return 2 * g + 36
    if chip in ("C8D3", "C8F1"):
        return five_thirds(g) + 34
    return five_thirds(g) + (50 if board["bandwidth"] == 0 else 58)


def expected(chip, board, rssi, fcca, old):
    g, ch = band_gain(board), board["channel"]
    strong = rssi > -65
    if ch > 14:
        q = five_thirds(g)
        if chip == "D6BC":
            v = 2 * g + 36
        elif chip == "C8F1":
            v = q + (48 if strong else 32)
        elif board["bandwidth"] == 0:
            v = q + (66 if strong else 50)
        else:
            v = q + (74 if strong else 58)
        return v & 0xFF
    if chip == "D6BC":
        return (2 * g + 28) & 0xFF
    if chip == "C5A1":
        for above, offset in ((-55, 76), (-65, 60), (-75, 44)):
            if rssi > above:
                return (2 * g + offset) & 0xFF
        base = 2 * g + 28
        if fcca > 300:
            up = (old + 4) & 0xFF
            return up if up < base + 16 else old
        if fcca < 50:
            down = (old - 4) & 0xFF
            return down if down > base else old
        return old
    if chip in TWO_RUNG:
        return (2 * g + (60 if strong else 28)) & 0xFF
    return (g + (62 if strong else 46)) & 0xFF


class E1f6Tuning:
    def __init__(self, saved):
        self.saved, self.offset, self.prev_band = saved, 0, 0
        self.high, self.count = False, 0

    def step(self, rssi, fcca):
        if self.high:
            if fcca > 200 and self.offset > -125:
                self.offset -= 2
            elif fcca < 50 and self.offset < 0:
                self.offset += 2
            gain = self.saved + self.offset
            if fcca < 3000:
                self.count -= 1
                if self.count == 0:
                    self.high = False
            else:
                self.count = 5
            return max(12, gain)
        band, base = -100, self.saved
        for above, drop in ((-45, 48), (-60, 32), (-75, 16)):
            if rssi > above:
                band, base = above, self.saved - drop
                break
        if band != self.prev_band and band > self.prev_band:
            self.offset = 0
        self.prev_band = band
        if fcca > 10000:
            self.count += 1
            if self.count > 10:
                self.high, self.count = True, 5
        if fcca > 1000 and self.offset > -12:
            self.offset -= 2
        elif fcca < 100 and self.offset < 0:
            self.offset += 2
        return max(12, base + self.offset)


def check_e1f6(chip, seconds):
    """The gain held at link up is the first linked second's; try it as it is and less 6."""
    first = next((k for k, s in enumerate(seconds) if s["rssi"] is not None), None)
    if first is None:
        fail(chip, "no second with a tuning")
        return 0
    best = None
    for saved in (seconds[first]["rx_gain"], seconds[first]["rx_gain"] - 6):
        tuning, bad, checked = E1f6Tuning(saved), [], 0
        for k in range(first, len(seconds) - 1):
            s, n = seconds[k], seconds[k + 1]
            if s["rssi"] is None:
                break
            want = tuning.step(s["rssi"], s["false_cca"])
            checked += 1
            if n["rx_gain"] != want:
                bad.append(f"second at {n['clock']:.3f}: gain {n['rx_gain']}, the rule gives {want} "
                           f"(rssi {s['rssi']}, false CCAs {s['false_cca']})")
        if best is None or len(bad) < len(best[0]):
            best = (bad, checked)
    for b in best[0][:5]:
        fail(chip, b)
    return best[1]


def run(chip):
    cmd = [QXSIM, "connect", "--chip", chip, "--ssid", "qx-lab", "--security", "open", "--pps", "10",
           "--seconds", "50", "--snr-profile", SNR, "--interferer", INTERFERER, "--json"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=900)
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    if not lines:
        fail(chip, f"no JSON (exit {out.returncode}): {out.stderr[-400:]}")
        return
    report = json.loads(lines[0])
    timeline = report.get("timeline")
    if not timeline or not timeline[0]["seconds"]:
        fail(chip, "no timeline")
        return
    board, seconds = timeline[0]["board"], timeline[0]["seconds"]
    if chip == "E1F6":
        checked = check_e1f6(chip, seconds)
        if checked < 25:
            fail(chip, f"only {checked} seconds with a tuning")
        if not any(s["fcs_errors"] > 0 for s in seconds):
            fail(chip, "the strong signal lost no frame to saturation")
        print(f"{chip}: {checked} seconds checked")
        return
    checked = resets = 0
    for k in range(len(seconds) - 1):
        s, n = seconds[k], seconds[k + 1]
        if s["rssi"] is None:
            continue
        want = expected(chip, board, s["rssi"], s["false_cca"], s["rx_gain"])
        checked += 1
        if n["rx_gain"] == want:
            continue
        if n["rx_gain"] == initial(chip, board) & 0xFF:
            resets += 1
            continue
        fail(chip, f"second at {n['clock']:.3f}: gain {n['rx_gain']}, the ladder gives {want} "
                   f"(rssi {s['rssi']}, false CCAs {s['false_cca']}, old gain {s['rx_gain']})")
    if checked < 25:
        fail(chip, f"only {checked} seconds with a tuning")
    if resets > 2:
        fail(chip, f"{resets} seconds back at the initial gain")
    # The strong signal: FCS errors at the weak signal's gain, none once the tuning lowered it.
    if not any(s["fcs_errors"] > 0 for s in seconds):
        fail(chip, "the strong signal lost no frame to saturation")
    strong = [s for s in seconds if s["rssi"] is not None and s["rssi"] > -45]
    lowered = [s for s in strong if s["rx_gain"] > initial(chip, board)]
    if chip == "D6BC":
        if lowered:
            fail(chip, "the gain moved")
    elif len(lowered) < 3 or any(s["fcs_errors"] != 0 for s in lowered[1:]):
        fail(chip, "FCS errors did not stop once the gain was lowered")
    if chip == "C5A1":
        steps = [(a, b) for a, b in zip(seconds, seconds[1:])
                 if a["rssi"] is not None and a["rssi"] <= -75 and b["rx_gain"] == a["rx_gain"] + 4]
        if not steps:
            fail(chip, "the interferer's false CCAs never lowered the gain")
        for a, b in steps:
            if not 34 < a["clock"] < b["clock"] < 46:
                continue
            if b["false_cca"] >= a["false_cca"]:
                fail(chip, f"false CCAs did not fall with the gain at {b['clock']:.3f}: "
                           f"{a['false_cca']} then {b['false_cca']}")
    print(f"{chip}: {checked} seconds checked, {resets} silence resets, board {board}")


for chip in CHIPS:
    run(chip)
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
