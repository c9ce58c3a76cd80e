#!/usr/bin/env python3
"""Frames through the hardware template, read by tshark from the air capture of a qxsim oid run:
a station joins an HT access point by OIDs and, linked, scans again. The access point sends it
the same BlockAckReq four times (the request and three repeats), 100 ms apart.

  - The rescan first sends a Null frame: the first frame the station sends after its
    association (its BlockAck aside) is a Null data frame to the access point with To DS and
    the power-management bit set, at 1 Mb/s, whose Duration is the IEEE 802.11 airtime of an
    ACK (14 bytes) at 1 Mb/s with the long preamble: 192 us of preamble and PLCP header and
    8 us a byte. Without the rescan (the same run, its last scan request left out) the station
    sends no Null frame with the power-management bit.
  - The three repeats bring one BlockAck from the station to the access point: BA control
    0x0005 (No Acknowledgment, compressed bitmap, TID 0) and the starting sequence number of
    the requests. The frame asks for no acknowledgement, so it is on the air once, not again
    with the Retry bit.

The station counts a repeated request only when its BAR control has a reserved bit set and
the compressed-bitmap bit clear, so the access point's requests carry control 0x0020 (a basic
BlockAckReq with bit 5 set, reserved in every revision of the standard).
"""
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
CHIPS = ["C8D3", "E1F6"]
BSSID = "02:51:00:00:00:01"
LONG_PREAMBLE_US = 192       # PLCP preamble (144 us) and header (48 us) at 1 Mb/s
ACK_BYTES = 14               # an ACK with its FCS
NULL_DURATION = LONG_PREAMBLE_US + ACK_BYTES * 8   # 8 us a byte at 1 Mb/s
LINK = """set OID_802_11_INFRASTRUCTURE_MODE u32:1
set OID_802_11_AUTHENTICATION_MODE u32:0
set OID_802_11_ENCRYPTION_STATUS u32:1
set OID_802_11_BSSID_LIST_SCAN hex:
wait 4
set OID_802_11_SSID ssid:qx-tmpl
wait 3
"""
RESCAN = """set OID_802_11_BSSID_LIST_SCAN hex:
wait 3
"""
FIELDS = ["frame.number", "wlan.fc.type_subtype", "wlan.ta", "wlan.ra", "wlan.fc.pwrmgt", "wlan.fc.ds",
          "wlan.duration", "radiotap.datarate", "wlan.fc.retry", "wlan.ba.control", "wlan.fixed.ssc.sequence"]
failures = []


def fail(chip, text):
    failures.append(f"{chip}: {text}")


def frames(pcap):
    out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"] +
                         sum((["-e", f] for f in FIELDS), []), capture_output=True, text=True, timeout=120)
    rows = []
    for line in out.stdout.splitlines():
        values = line.split("\t")
        rows.append(dict(zip(FIELDS, values + [""] * (len(FIELDS) - len(values)))))
    return rows


def number(text):
    return int(text, 0) if text else None


def run(chip, workdir, rescan):
    """The frames after the station's association, and the station's address."""
    name = f"{chip}-{'rescan' if rescan else 'linked'}"
    script = os.path.join(workdir, f"{name}.script")
    pcap = os.path.join(workdir, f"{name}.pcap")
    with open(script, "w") as f:
        f.write(LINK + (RESCAN if rescan else "wait 3\n"))
    cmd = [QXSIM, "oid", "--chip", chip, "--json", "--script", script, "--air-pcap", pcap,
           "--ap", "ssid=qx-tmpl,channel=6,ht=1,bar=4,bar_control=0x0020"]
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        fail(chip, f"qxsim oid failed (exit {result.returncode}): {result.stderr[-300:]}")
        return None, None
    rows = frames(pcap)
    station = next((r["wlan.ta"] for r in rows if number(r["wlan.fc.type_subtype"]) == 0 and r["wlan.ra"] == BSSID),
                   None)
    if station is None:
        fail(chip, "no association request on the air")
        return None, None
    assoc = max(i for i, r in enumerate(rows) if number(r["wlan.fc.type_subtype"]) == 1 and r["wlan.ra"] == station)
    return rows[assoc + 1:], station


def is_pm_null(r):
    return number(r["wlan.fc.type_subtype"]) == 0x24 and r["wlan.fc.pwrmgt"] in ("1", "True")


def check_without_rescan(chip, workdir):
    after, station = run(chip, workdir, False)
    if after is None:
        return
    if any(is_pm_null(r) and r["wlan.ta"] == station for r in after):
        fail(chip, "a Null frame with the power-management bit without a rescan")


def check(chip, workdir):
    after, station = run(chip, workdir, True)
    if after is None:
        return
    own = [r for r in after if r["wlan.ta"] == station and number(r["wlan.fc.type_subtype"]) != 0x19]
    if not own or number(own[0]["wlan.fc.type_subtype"]) != 0x24:
        fail(chip, f"the linked station's first frame is not a Null: {own[:1]}")
    else:
        null = own[0]
        if null["wlan.ra"] != BSSID or number(null["wlan.fc.ds"]) != 1:
            fail(chip, f"the Null goes to {null['wlan.ra']} with DS bits {null['wlan.fc.ds']}, not To DS to the BSSID")
        if not is_pm_null(null):
            fail(chip, "the Null before the rescan does not say power save")
        if number(null["wlan.duration"]) != NULL_DURATION:
            fail(chip, f"the Null's Duration is {null['wlan.duration']}, not {NULL_DURATION}")
        if null["radiotap.datarate"] not in ("1", "1.0"):
            fail(chip, f"the Null went at {null['radiotap.datarate']} Mb/s, not 1")
    bars = [r for r in after if number(r["wlan.fc.type_subtype"]) == 0x18 and r["wlan.ta"] == BSSID]
    acks = [r for r in after if number(r["wlan.fc.type_subtype"]) == 0x19 and r["wlan.ta"] == station]
    if len(bars) != 4:
        fail(chip, f"{len(bars)} BlockAckReqs from the access point, not 4")
        return
    if len(acks) != 1:
        retries = sum(1 for r in acks if r["wlan.fc.retry"] in ("1", "True"))
        fail(chip, f"{len(acks)} BlockAcks from the station ({retries} with the Retry bit), not one")
        return
    ba = acks[0]
    if ba["wlan.ra"] != BSSID:
        fail(chip, f"the BlockAck goes to {ba['wlan.ra']}")
    if number(ba["wlan.ba.control"]) != 0x0005:
        fail(chip, f"BA control {ba['wlan.ba.control']}, not 0x0005")
    if number(ba["wlan.fixed.ssc.sequence"]) != number(bars[0]["wlan.fixed.ssc.sequence"]):
        fail(chip, f"starting sequence {ba['wlan.fixed.ssc.sequence']}, the requests said "
                   f"{bars[0]['wlan.fixed.ssc.sequence']}")
    if ba["wlan.fc.retry"] in ("1", "True"):
        fail(chip, "the BlockAck carries the Retry bit")
    if int(ba["frame.number"]) < int(bars[2]["frame.number"]):
        fail(chip, "the BlockAck came before the third request")


with tempfile.TemporaryDirectory() as workdir:
    for chip in CHIPS:
        check(chip, workdir)
    check_without_rescan(CHIPS[0], workdir)
for f in failures:
    print(f)
print("template frames: %s" % ("FAIL" if failures else "ok"))
sys.exit(1 if failures else 0)
