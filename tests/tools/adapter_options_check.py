#!/usr/bin/env python3
"""qxsim's adapter options end to end, on the command line of the verbs that start an adapter:

  - `--registry FILE` reaches the driver: "WirelessMode" 1 (802.11b) leaves the adapter the
    rates 1, 2, 5.5 and 11 Mb/s only, where the default mode offers the OFDM rates too;
  - `--eeprom FILE` replaces the board: the adapter reports the address at bytes 4-9 of the
    image (an EEPROM chip and an eFuse chip);
  - "EnableTemperatureSensor" 1 turns E1B3's temperature update on (the baseband state it reads
    first shows in the USB capture);
  - refusals before the run, exit 2, with the reason: a malformed registry line by its number,
    a name the verb sets itself by name (connect: "AuthenType"; scan: "SSID"), an image that is
    not as long as the chip's EEPROM.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
EEPROM_BYTES = 512          # C3E4 and E1B3 (qxsim chips)
ADDRESS = bytes([0x02, 0x44, 0x55, 0x66, 0x77, 0x88])
MAC_READ = 0x07             # vendor request of a MAC register read
BB_STATE = 0x2004           # E1B3/E1D9 baseband state (bandwidth in bits 3-4)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def qxsim(*args):
    return subprocess.run([QXSIM, *args], capture_output=True, text=True, timeout=300)


def mac_reads(pcap, register):
    """Submissions of MAC register reads (vendor request 7, index the register) in a usbmon
    capture: 16-byte record headers, then the 64-byte usbmon header whose setup packet sits at
    byte 40 when byte 14 (the setup flag) is 0."""
    with open(pcap, "rb") as f:
        data = f.read()
    pos, count = 24, 0
    while pos + 16 <= len(data):
        length = struct.unpack_from("<I", data, pos + 8)[0]
        record = data[pos + 16:pos + 16 + length]
        pos += 16 + length
        if len(record) >= 48 and record[8] == ord("S") and record[14] == 0:
            _, request, _, index, _ = struct.unpack_from("<BBHHH", record, 40)
            count += request == MAC_READ and index == register
    return count


def bringup(chip, *extra):
    if "--seconds" not in extra:
        extra = ("--seconds", "1") + extra
    out = qxsim("bringup", "--chip", chip, "--json", *extra)
    if out.returncode != 0:
        sys.exit(f"qxsim bringup {chip} {' '.join(extra)} failed ({out.returncode}): {out.stderr}")
    for line in out.stdout.splitlines():
        if line.startswith('{"chip"'):
            return json.loads(line)
    sys.exit("no result line in the output")


with tempfile.TemporaryDirectory() as folder:
    def write(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # A registry value reaches the driver: the default mode offers the OFDM rates too.
    plain = bringup("C3E4")
    check(6 in plain["supported_rates"] + plain["extended_rates"], f"OFDM rates by default: {plain}")
    b_only = write("b.reg", b"# 802.11b only\nWirelessMode = 1\n")
    configured = bringup("C3E4", "--registry", b_only)
    check(configured["supported_rates"] == [1, 2, 5.5, 11] and configured["extended_rates"] == [],
          f"WirelessMode 1 offers the 802.11b rates only: {configured}")

    # An image's bytes reach the driver's EEPROM reads, on an EEPROM and an eFuse chip.
    image = bytearray(b"\xff" * EEPROM_BYTES)
    image[4:10] = ADDRESS
    image_path = write("board.bin", bytes(image))
    for chip in ("C3E4", "E1B3"):
        r = bringup(chip, "--eeprom", image_path)
        check(r["mac_address"] == ":".join(f"{b:02x}" for b in ADDRESS),
              f"{chip} reads the image's address: {r['mac_address']}")

    # A scenario measuring the temperature turns the update on: E1B3's once-a-second work
    # then runs the baseband temperature update in the second of each ten-second cycle (seconds
    # 2 and 12 of a 15-second run), each reading the baseband state (MAC 0x2004) first.
    sensor = write("sensor.reg", b"EnableTemperatureSensor = 1\n")
    off_pcap, on_pcap = os.path.join(folder, "off.pcap"), os.path.join(folder, "on.pcap")
    bringup("E1B3", "--seconds", "15", "--usb-pcap", off_pcap)
    bringup("E1B3", "--seconds", "15", "--usb-pcap", on_pcap, "--registry", sensor)
    off, on = mac_reads(off_pcap, BB_STATE), mac_reads(on_pcap, BB_STATE)
    check(on >= off + 2, f"EnableTemperatureSensor 1: two more reads of MAC 0x2004 ({off} without, {on} with)")

    # Refusals, before the run.
    malformed = write("malformed.reg", b"ThermalEnable = 1\n# fine so far\nThermalEnable on\n")
    verb_key = write("auth.reg", b"EnableTemperatureSensor = 1\nAuthenType = 0\n")
    scan_key = write("ssid.reg", b'ssid = "other"\n')
    short = write("short.bin", b"\xff" * (EEPROM_BYTES - 2))
    refusals = [
        (["bringup", "--chip", "C3E4", "--registry", malformed], "line 3"),
        (["connect", "--chip", "E1F6", "--ssid", "x", "--security", "open", "--registry", verb_key], "AuthenType"),
        (["traffic", "--chip", "E1F6", "--registry", verb_key], "AuthenType"),
        (["scan", "--chip", "E1F6", "--registry", scan_key], "ssid"),
        (["scan", "--chip", "E1F6", "--eeprom", short], f"{EEPROM_BYTES - 2} bytes"),
        (["connect", "--chip", "C8F1", "--ssid", "x", "--security", "open", "--eeprom", image_path], "1024"),
    ]
    for args, reason in refusals:
        out = qxsim(*args)
        check(out.returncode == 2 and reason in out.stderr and out.stdout == "",
              f"{' '.join(args[:2])} refused with '{reason}' before the run: {out.returncode} {out.stderr!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("adapter options: ok")
