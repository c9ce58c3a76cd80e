#!/usr/bin/env python3
"""The E1F6 class's transmit power after link up, from outside: `qxsim connect --eeprom` with a
table of images (blank, per-rate values, a deferral) x channel and bandwidth x limit mode gives
the device's power registers (the timeline's power_regs), worked by hand below:

  - MAC 0x13B0 bits 0-5 / 8-13: each chain's target T = EEPROM target + its sub-group
    correction (+ the bandwidth correction), or, when a chain's base T - correction is below 20,
    the correction + 24 first and T five TSSI periods (25 s) after link up;
  - 0x13B4 / 0x13A8 bits 0-5: 0 for a base below 24, 0x3C for 24-27, 0x38 from 28;
  - the per-rate registers: each field the low six bits of its entry; in a limit mode other
    than 0 a field shared by an HT and a VHT group takes the smaller.

With the blank image the registers read as the defaults (targets 20, nothing else). The
timeline's tx_power_dbm stays within 1 dB of target_dbm once the power is the target, and the
capture's radiotap.txpower of the station's data frames in each second includes that second's
tx_power_dbm rounded down.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
EEPROM_BYTES = 512          # the E1F6's (sim/device/chip_models.cpp)
FIELDS = 0x3F3F3F3F
PER_RATE = ["1314", "1318", "131c", "1320", "1324", "13d4", "13d8", "13dc"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def image(bytes_at):
    data = bytearray([0xFF] * EEPROM_BYTES)
    for offset, value in bytes_at.items():
        data[offset] = value
    return bytes(data)


# Per-rate values: HT/VHT MCS 0/1 +4 (0xA6 low), MCS 2/3 -3 (0xA6 high), HT MCS 8/9 -5 (0xAA
# low), 5 GHz OFDM 6/9 -2 (0xB2 low), 5 GHz VHT MCS 8/9 +6 (0xBE low; 0xBF blank: 2.4 GHz the
# same). 5 GHz group 1 (36-48): path 0 target 30 (byte 0x69) with sub-group 0 correction +2
# (0x6A), path 1 target 26 (0x87).
PER_RATE_IMAGE = image({0xA6: 0xC4, 0xA7: 0x83, 0xAA: 0x85, 0xB2: 0x82, 0xBE: 0xC6,
                        0x69: 30, 0x6A: 0xC2, 0x87: 26})
# Deferral: path 0 target 16 with correction -3 (T 13, base 16), path 1 30 (base 30); TSSI on
# (NIC configuration 1 bit 13) so the periodic step runs.
DEFER_IMAGE = image({0x69: 16, 0x6A: 0x83, 0x87: 30, 0x36: 0x00, 0x37: 0x20})

# (name, image (None: the factory board), channel, mode, seconds, expected 0x13B0 low half
#  after link up, offsets, per-rate fields, 0x13B0 low half 25 s after link up or None). The
# factory board (targets blank, TSSI calibrated) holds its power on the target; the power loop
# of an image without the factory's TSSI calibration may settle off it (its detector law).
CASES = [
    ("board, 36", None, 36, 0, 8, 0x1414, (0, 0), [0] * 8, None),
    ("board, 11", None, 11, 0, 8, 0x1414, (0, 0), [0] * 8, None),
    ("blank, 36", image({}), 36, 0, 6, 0x1414, (0, 0), [0] * 8, None),
    ("blank, 6", image({}), 6, 0, 6, 0x1414, (0, 0), [0] * 8, None),
    ("per-rate, 36, mode 0", PER_RATE_IMAGE, 36, 0, 6, 0x1A20, (0x38, 0x3C),
     [0x003E0000, 0x3D040000, 0x003B0000, 0x3D040000, 0, 0x06000600, 0x06060000, 0x06060000], None),
    ("per-rate, 36, mode 3", PER_RATE_IMAGE, 36, 3, 6, 0x1A20, (0x38, 0x3C),
     [0x003E0000, 0x3D040000, 0x3D3B0000, 0x3D040000, 0, 0x06000600, 0x06060000, 0x06060000], None),
    # 2.4 GHz: the 5 GHz words count for nothing; MCS 0/1 and 2/3 as on 5 GHz, VHT 8/9 from
    # the 2.4 GHz entries (the same +6).
    ("per-rate, 6, mode 0", PER_RATE_IMAGE, 6, 0, 6, 0x1414, (0, 0),
     [0, 0x3D040000, 0x003B0000, 0x3D040000, 0, 0x06000600, 0x06060000, 0x06060000], None),
    ("deferral, 36", DEFER_IMAGE, 36, 0, 35, 0x1815, (0, 0x38), [0] * 8, 0x1E0D),
]


def run(name, data, channel, mode, seconds, folder):
    eeprom = []
    if data is not None:
        eeprom = ["--eeprom", os.path.join(folder, "eeprom.bin")]
        with open(eeprom[1], "wb") as f:
            f.write(data)
    registry = os.path.join(folder, "registry")
    with open(registry, "w") as f:
        f.write(f"CountryTargetTxPowerMode = {mode}\n")
    pcap = os.path.join(folder, "air.pcap")
    out = subprocess.run([QXSIM, "connect", "--chip", "E1F6", "--ssid", "lab", "--security", "open", "--ap",
                          f"ssid=lab,channel={channel}", "--pps", "20", "--seconds", str(seconds), *eeprom,
                          "--registry", registry, "--air-pcap", pcap, "--json"],
                         capture_output=True, text=True, timeout=300)
    for line in out.stdout.splitlines():
        if '"timeline"' in line:
            return json.loads(line)["timeline"][0]["seconds"], pcap
    sys.exit(f"{name}: no timeline ({out.returncode}): {out.stderr[-2000:]}")


def txpower_frames(pcap):
    # The station's data frames: the access point's carry no transmit power.
    out = subprocess.run(["tshark", "-r", pcap, "-Y", "wlan.fc.type == 2 && radiotap.txpower", "-T", "fields",
                          "-e", "frame.time_epoch", "-e", "radiotap.txpower"], capture_output=True, text=True,
                         timeout=300)
    if out.returncode != 0:
        sys.exit(f"tshark failed: {out.stderr}")
    frames = []
    for line in out.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) == 2 and parts[1]:
            frames.append((float(parts[0]), int(parts[1])))
    return frames


def check_case(case, folder):
    name, data, channel, mode, seconds, gain, offsets, per_rate, later = case
    timeline, pcap = run(name, data, channel, mode, seconds, folder)
    linked = [s for s in timeline if s["tx_power_dbm"] is not None]
    check(len(linked) >= 3, f"{name}: {len(linked)} seconds with a data frame")
    if not linked:
        return
    first = linked[0]
    regs = first["power_regs"]
    check(regs["13b0"] & 0x3F3F == gain, f"{name}: 0x13B0 {regs['13b0']:#x} after link up, want {gain:#06x}")
    check((regs["13b4"] & 0x3F, regs["13a8"] & 0x3F) == offsets,
          f"{name}: offsets {regs['13b4'] & 0x3F:#x}, {regs['13a8'] & 0x3F:#x}, want {offsets}")
    for reg, want in zip(PER_RATE, per_rate):
        check(regs[reg] & FIELDS == want, f"{name}: {reg} {regs[reg] & FIELDS:#010x}, want {want:#010x}")
    if later is None and data is None:
        for s in linked:
            check(abs(s["tx_power_dbm"] - s["target_dbm"]) <= 1.0,
                  f"{name}: at {s['clock']:.1f} s {s['tx_power_dbm']} dBm against a target of {s['target_dbm']}")
    elif later is not None:
        start = first["clock"]
        early = [s for s in linked if s["clock"] < start + 20]
        late = [s for s in linked if s["clock"] > start + 27]
        check(all(s["power_regs"]["13b0"] & 0x3F3F == gain for s in early), f"{name}: the deferral did not hold")
        check(late and all(s["power_regs"]["13b0"] & 0x3F3F == later for s in late),
              f"{name}: 0x13B0 after 25 s: {[hex(s['power_regs']['13b0']) for s in late]}, want {later:#06x}")
        check(all(s["tx_power_dbm"] > s["target_dbm"] + 1 for s in early), f"{name}: deferred power not above target")
        # Chain 0 from its correction + 24 (21) to its target (13), both below the gain stage
        # at 24: 4 dB less.
        drop = early[-1]["tx_power_dbm"] - late[-1]["tx_power_dbm"]
        check(abs(drop - 0.5 * (21 - 13)) <= 1.0, f"{name}: the power fell {drop:.2f} dB when the target was written")
    frames = txpower_frames(pcap)
    # The last linked second ends with the link going down: not held here.
    for s in linked[:-1]:
        second = {p for t, p in frames if s["clock"] - 1 < t <= s["clock"]}
        check(math.floor(s["tx_power_dbm"]) in second,
              f"{name}: radiotap.txpower {sorted(second)} in the second to {s['clock']:.1f} s, "
              f"tx_power_dbm {s['tx_power_dbm']}")


def main():
    if shutil.which("tshark") is None:
        print("tshark missing")
        sys.exit(77)
    for case in CASES:
        with tempfile.TemporaryDirectory() as folder:
            check_case(case, folder)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
