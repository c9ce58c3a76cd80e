#!/usr/bin/python3
"""Writes tests/data/sta/mlme_sanity_frames.pcap: authentication, probe-request,
deauthentication and association-response frames built with scapy's 802.11 layers, well
formed or carrying one fault each (a short or cut challenge text, an SSID running past the
frame, a response whose supported rates are missing or cut, ...). tests/sta/
mlme_sanity_capture_test.cpp runs the frame checks over them in this order.

The capture is read back with tshark before it is kept: every frame must decode with the
management subtype it was built as and the access point as transmitter.
Run it again after a change: /usr/bin/python3 tests/sta/mlme_sanity_frames.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

from scapy.layers.dot11 import (Dot11, Dot11AssoResp, Dot11Auth, Dot11Deauth, Dot11Elt, Dot11EltRates,
                                Dot11ProbeReq)
from scapy.packet import Raw
from scapy.utils import wrpcap

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CAPTURE = os.path.join(ROOT, "tests", "data", "sta", "mlme_sanity_frames.pcap")

AP = "02:aa:00:00:00:01"
STATION = "02:00:00:00:00:10"
BROADCAST = "ff:ff:ff:ff:ff:ff"
CHALLENGE = bytes(range(0x30, 0x30 + 128))
# Capability 0x0411 (ESS, privacy, short slot time) on the air: scapy's field goes out
# big-endian, so it is given byte-swapped.
CAPABILITY = 0x1104


def mgmt(subtype, addr1=STATION):
    return Dot11(type=0, subtype=subtype, addr1=addr1, addr2=AP, addr3=AP)


def auth(algo, seq, status=0):
    return mgmt(11) / Dot11Auth(algo=algo, seqnum=seq, status=status)


def cut(packet, length):
    return bytes(packet)[:length]


def frames():
    """(name, subtype, bytes) in the order the test expects them."""
    rates = Dot11EltRates(rates=[0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24])
    wmm = Dot11Elt(ID=221, info=bytes.fromhex("0050f2020101" "8300" "03a40000" "27a40000" "42435e00" "62322f00"))
    ht = Dot11Elt(ID=45, info=bytes(range(26)))
    out = [
        ("auth_open_2", 11, auth(0, 2)),
        ("auth_shared_2", 11, auth(1, 2) / Dot11Elt(ID=16, info=CHALLENGE)),
        ("auth_shared_2_challenge_100", 11, auth(1, 2) / Dot11Elt(ID=16, info=CHALLENGE[:100])),
        ("auth_shared_2_challenge_cut", 11, cut(auth(1, 2) / Dot11Elt(ID=16, info=CHALLENGE), 30 + 2 + 60)),
        ("auth_shared_3_no_challenge", 11, auth(1, 3)),
        ("auth_shared_4", 11, auth(1, 4)),
        ("auth_status_cut", 11, cut(auth(0, 2), 28)),
        ("probe_req_cck", 4, mgmt(4, BROADCAST) / Dot11ProbeReq() / Dot11Elt(ID=0, info=b"lab") /
         Dot11EltRates(rates=[2, 4, 11, 22])),
        ("probe_req_ssid_cut", 4, cut(mgmt(4, BROADCAST) / Dot11ProbeReq() / Dot11Elt(ID=0, info=b"x" * 20), 24 + 2 + 5)),
        ("probe_req_no_rates", 4, mgmt(4, BROADCAST) / Dot11ProbeReq() / Dot11Elt(ID=0, info=b"lab") /
         Dot11Elt(ID=50, info=b"\x0c\x12")),
        ("deauth_unicast", 12, mgmt(12) / Dot11Deauth(reason=7)),
        ("deauth_broadcast", 12, mgmt(12, BROADCAST) / Dot11Deauth(reason=7)),
        ("deauth_cut", 12, cut(mgmt(12) / Dot11Deauth(reason=7), 25)),
        ("assoc_rsp_ok", 1, mgmt(1) / Dot11AssoResp(cap=CAPABILITY, status=0, AID=0xC001) / rates / ht / wmm),
        ("assoc_rsp_refused", 1, mgmt(1) / Dot11AssoResp(cap=CAPABILITY, status=17, AID=0)),
        ("assoc_rsp_ssid_first", 1, mgmt(1) / Dot11AssoResp(cap=CAPABILITY, status=0, AID=0xC002) /
         Dot11Elt(ID=0, info=b"lab") / rates),
        ("assoc_rsp_rates_cut", 1, cut(mgmt(1) / Dot11AssoResp(cap=CAPABILITY, status=0, AID=0xC002) / rates, 30 + 2 + 4)),
    ]
    return [(name, subtype, bytes(p)) for name, subtype, p in out]


def check_with_tshark(path, built):
    out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=/t", "-e", "wlan.fc.type_subtype",
                          "-e", "wlan.sa", "-e", "wlan.fixed.capabilities"], check=True, capture_output=True, text=True).stdout.splitlines()
    if len(out) != len(built):
        sys.exit(f"tshark read {len(out)} frames, {len(built)} written")
    for line, (name, subtype, _) in zip(out, built):
        fields = line.split("\t")
        if int(fields[0], 0) != subtype or fields[1] != AP or (subtype == 1 and int(fields[2], 0) != 0x0411):
            sys.exit(f"{name}: tshark reads {fields}")


def main():
    built = frames()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "frames.pcap")
        wrpcap(path, [Raw(f) for _, _, f in built], linktype=105)
        check_with_tshark(path, built)
        os.makedirs(os.path.dirname(CAPTURE), exist_ok=True)
        shutil.copyfile(path, CAPTURE)
    for i, (name, subtype, f) in enumerate(built):
        print(f"{i:2} {name:32} subtype {subtype:2} {len(f)} bytes")


if __name__ == "__main__":
    main()
