#!/usr/bin/env python3
"""The EDCCA gate of an E1F6-class station seen from outside (`qxsim connect` to an access point
on channel 36, registry "EDCCAEnable" 1):

  - the device's gate log ("edcca_gates"): every channel switch the chip completes happens with
    the gate closed (MAC 0x1608 bit 1 or MAC 0x1340 bit 20 clear), and so does every MCU
    calibration of the power-up sequence (which opens the gate only when it ends) and of the
    switches until link up opens it again; the timeline shows it open in every linked second;
  - with "EDCCAEnable" 0 the same run writes no EDCCA register: in its USB capture (read by
    tshark) no write reaches MAC 0x141C, and none sets an energy-detect bit (0x110C bits 0, 2
    and 6, 0x1340 bits 7 and 20, 0x1608 bit 1) or changes the threshold (0x2308 bits 0-15);
    the capture of the run with EDCCA on shows those writes, so the reading can see them.
"""
import json
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
MAC_WRITE16, MAC_WRITE_BLOCK = 0x02, 0x06
# Register -> the EDCCA bits a write may not set while EDCCA is off (None: no write at all).
EDCCA_BITS = {0x141C: None, 0x110C: 0x45, 0x1340: 0x100080, 0x1608: 0x2, 0x2308: None}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def connect(folder, edcca, pcap):
    registry = os.path.join(folder, f"edcca{edcca}.reg")
    with open(registry, "w") as f:
        f.write(f"EDCCAEnable = {edcca}\n")
    out = subprocess.run([QXSIM, "connect", "--chip", "E1F6", "--ssid", "lab", "--security", "open", "--ap",
                          "ssid=lab,channel=36", "--seconds", "2", "--registry", registry, "--usb-pcap", pcap,
                          "--json"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"qxsim connect (EDCCAEnable {edcca}) failed ({out.returncode}): {out.stderr[-2000:]}")
    lines = {}
    for line in out.stdout.splitlines():
        if line.startswith("{"):
            d = json.loads(line)
            lines[next(iter(d))] = d
    return lines


def mac_writes(pcap):
    """(register, value, byte mask) of every MAC write submission in the capture: a 16-bit write
    (request 2) names its half of the 32-bit register; a block write (request 6) its bytes."""
    out = subprocess.run(["tshark", "-r", pcap, "-Y", "usb.urb_type == 'S' && usb.bmRequestType == 0x40",
                          "-T", "fields", "-E", "separator=/t", "-e", "usb.setup.bRequest", "-e", "usb.setup.wValue",
                          "-e", "usb.setup.wIndex", "-e", "usb.data_fragment"],
                         capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        sys.exit(f"tshark failed: {out.stderr}")
    writes = []
    for row in out.stdout.splitlines():
        request, value, index, data = (row.split("\t") + [""] * 4)[:4]
        request, value, index = int(request, 0), int(value, 0), int(index, 0)
        if request == MAC_WRITE16:
            register, shift = index & ~3, 8 * (index & 3)
            writes.append((register, value << shift, 0xFFFF << shift))
        elif request == MAC_WRITE_BLOCK:
            raw = bytes.fromhex(data.replace(":", ""))
            for offset in range(0, len(raw)):
                at = index + offset
                register, shift = at & ~3, 8 * (at & 3)
                writes.append((register, raw[offset] << shift, 0xFF << shift))
    return writes


def edcca_writes(writes):
    found = []
    for register, value, mask in writes:
        if register not in EDCCA_BITS:
            continue
        bits = EDCCA_BITS[register]
        if bits is None and (register != 0x2308 or mask & 0xFFFF):
            found.append((register, value, mask))
        elif bits is not None and value & bits & mask:
            found.append((register, value, mask))
    return found


def gate_at(changes, index):
    """The gate as the last change before calibration `index` left it."""
    state = None
    for e in changes:
        if e["calibrations_before"] <= index:
            state = e["gate"]
    return state


def main():
    with tempfile.TemporaryDirectory() as folder:
        on_pcap, off_pcap = os.path.join(folder, "on.pcap"), os.path.join(folder, "off.pcap")
        on = connect(folder, 1, on_pcap)
        off = connect(folder, 0, off_pcap)
        on_writes, off_writes = edcca_writes(mac_writes(on_pcap)), edcca_writes(mac_writes(off_pcap))

    result = on["chip"]
    check(result["connected"], "the station links up")
    log = [e for e in on["edcca_gates"]["edcca_gates"] if e["adapter"] == "E1F6"]
    calibrations = [c for c in on["calibrations"]["calibrations"] if c["adapter"] == "E1F6"]
    retunes = [e for e in log if e["kind"] == "retune"]
    changes = [e for e in log if e["kind"] == "change"]
    check(len(retunes) >= 2, f"the power-up channel and the scan's switches are logged: {retunes}")
    for e in retunes:
        check(e["gate"] == "closed", f"channel switch to {e['channel']} at {e['ms']} ms with the gate open")
    opened = [e for e in changes if e["gate"] == "open"]
    check(len(opened) >= 2, f"the power-up sequence and link up open the gate: {changes}")
    if opened:
        # The power-up sequence opens the gate when it ends; the scan's switches close it and
        # link up opens it again: every calibration before that (power-up and channel switches)
        # falls where it is closed.
        power_up, link_up = opened[0]["calibrations_before"], opened[-1]["calibrations_before"]
        check(power_up >= 3, f"the power-up sequence calibrates before it opens the gate: {power_up}")
        check(link_up > power_up, f"the channel switches calibrate too: {power_up}, {link_up}")
        for i in range(link_up):
            check(gate_at(changes, i) == "closed", f"calibration {calibrations[i]} with the gate open")
    linked = [s for s in result["timeline"][0]["seconds"] if s["rssi"] is not None]
    check(linked, "some seconds linked")
    for s in linked:
        check(s["edcca"] is not None and s["edcca"]["gate"] == "open", f"linked: the gate open: {s}")

    check(on_writes, "EDCCAEnable 1: the capture shows the EDCCA writes")
    check(not off_writes, f"EDCCAEnable 0: EDCCA registers written: {[(hex(r), hex(v)) for r, v, _ in off_writes]}")
    off_log = [e for e in off["edcca_gates"]["edcca_gates"] if e["adapter"] == "E1F6"]
    check(all(e["gate"] == "closed" for e in off_log), "EDCCAEnable 0: the gate never opens")
    check(all(s["edcca"]["gate"] == "closed" for s in off["chip"]["timeline"][0]["seconds"]),
          "EDCCAEnable 0: the timeline shows the gate closed")

    if failures:
        sys.exit("\n".join(failures))
    print(f"EDCCA on: {len(retunes)} channel switches and {opened[-1]['calibrations_before']} calibrations "
          f"before link up under a closed gate; EDCCA off: no EDCCA register written", flush=True)


main()
