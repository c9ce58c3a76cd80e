#!/usr/bin/env python3
"""E1B3 and E1D9 in limit mode 1 with a maximum power of 0xFF: no data frame on the air passes
the regulatory limit of its channel.

Each run is `qxsim connect --eeprom IMAGE --registry FILE --air-pcap FILE`: the image gives
every per-rate byte its strongest value (+31, far above any limit) and a programmed maximum
power (30 dB: an EEPROM byte above 30 turns limit mode 1 off at read), the registry asks for
limit mode 1 ("CountryTargetTxPowerMode" 1) with the maximum power 0xFF ("MaxTxPower" 255)
on the country regions of the built-in table pair (2.4 GHz 0, 5 GHz 9). The maximum is far
above every cap, so each rate must be lowered under its limit; a maximum that wraps a byte
(twice 0xFF read as -2) would leave the rates at +31 and the frames far above it.

The limits of that pair at 20 MHz, whole dBm: channel 1 9, channel 6 12, channel 36 9,
channel 149 13. tshark reads `radiotap.txpower` (the simulated chip's power of each frame,
whole dBm rounded down) of the station's data frames; each must be at most its limit.
"""
import os
import shutil
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
EEPROM_BYTES = 512                  # E1B3 and E1D9 (sim/device/chip_models.cpp)
LIMIT_DBM = {1: 9, 6: 12, 36: 9, 149: 13}
BOARD_ANTENNA = {"E1B3": 0x0D11, "E1D9": 0x0D22}
STRONGEST_RATES = 0x1F1F            # +31 in both bytes of a per-rate word
PER_RATE_WORDS = [0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xEC, 0xEE, 0x120, 0x122, 0x124, 0x126, 0x12C]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def image(chip):
    data = bytearray([0xFF] * EEPROM_BYTES)

    def word(offset, value):
        data[offset] = value & 0xFF
        data[offset + 1] = value >> 8

    word(0x34, BOARD_ANTENNA[chip])
    word(0x36, 0x0000)              # no TSSI control, no temperature compensation
    word(0x38, 0x0009)              # country regions: 2.4 GHz 0, 5 GHz 9
    word(0x4E, 0x1E1E)              # maximum power 30 on both bands
    for offset in PER_RATE_WORDS:
        word(offset, STRONGEST_RATES)
    for first, words in [(0x52, 7), (0x78, 6), (0x84, 8), (0x94, 6)]:
        for i in range(words):
            word(first + 2 * i, 0x1010)   # channel powers 16
    return bytes(data)


def data_frame_powers(pcap):
    # The station's data frames: the access point's carry no transmit power.
    out = subprocess.run(["tshark", "-r", pcap, "-Y", "wlan.fc.type == 2 && radiotap.txpower", "-T", "fields",
                          "-e", "radiotap.txpower"], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit(f"tshark failed: {out.stderr}")
    return [int(line) for line in out.stdout.split() if line]


def run(chip, channel, folder):
    eeprom = os.path.join(folder, f"{chip}.bin")
    with open(eeprom, "wb") as f:
        f.write(image(chip))
    registry = os.path.join(folder, "limit.reg")
    with open(registry, "w") as f:
        f.write("CountryTargetTxPowerMode = 1\nMaxTxPower = 255\nCountryRegion = 0\nCountryRegionABand = 9\n")
    pcap = os.path.join(folder, f"{chip}-{channel}.pcap")
    out = subprocess.run([QXSIM, "connect", "--chip", chip, "--ssid", "lab", "--security", "open", "--ap",
                          f"ssid=lab,channel={channel}", "--pps", "20", "--seconds", "2", "--eeprom", eeprom,
                          "--registry", registry, "--air-pcap", pcap],
                         capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        failures.append(f"{chip} channel {channel}: qxsim connect failed ({out.returncode}): {out.stderr[-600:]}")
        return
    powers = data_frame_powers(pcap)
    limit = LIMIT_DBM[channel]
    check(len(powers) >= 10, f"{chip} channel {channel}: {len(powers)} data frames with a transmit power")
    above = [p for p in powers if p > limit]
    check(not above, f"{chip} channel {channel}: {len(above)} of {len(powers)} data frames above the limit "
                     f"{limit} dBm (highest {max(above) if above else None} dBm)")


if shutil.which("tshark") is None:
    print("tshark is not installed")
    sys.exit(77)

with tempfile.TemporaryDirectory() as folder:
    for chip in ["E1B3", "E1D9"]:
        for channel in [1, 6, 36, 149]:
            run(chip, channel, folder)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("limit mode 1 with the maximum power 0xFF: every data frame of E1B3 and E1D9 at or under its limit")
