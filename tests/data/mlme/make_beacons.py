#!/usr/bin/python3
"""Writes beacons.pcap: beacons and probe responses of made-up networks, one per kind of
BSS the BSS table and the join candidates tell apart (open, WEP, WPA, WPA2, mixed, hidden,
5 GHz with HT and VHT, HT40, WPS, ad hoc). Link type 105 (802.11 without radiotap).

The elements are laid out here from the IEEE 802.11 element formats (and the published WPA,
RSN and WSC layouts), byte by byte, so the file does not depend on how scapy models them.
Run it again after a change: python3 tests/data/mlme/make_beacons.py
"""

import os
import struct

from scapy.layers.dot11 import Dot11
from scapy.packet import Raw
from scapy.utils import wrpcap

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "beacons.pcap")

BROADCAST = "ff:ff:ff:ff:ff:ff"
STATION = "02:00:00:00:00:01"

CAP_ESS = 0x0001
CAP_IBSS = 0x0002
CAP_PRIVACY = 0x0010
CAP_SHORT_SLOT = 0x0400

# Cipher and AKM suites: OUI and type.
WPA_OUI = b"\x00\x50\xf2"
RSN_OUI = b"\x00\x0f\xac"
WEP40, TKIP, CCMP, WEP104 = 1, 2, 4, 5
AKM_8021X, AKM_PSK, AKM_8021X_SHA256, AKM_PSK_SHA256 = 1, 2, 5, 6


def element(eid, body):
    assert len(body) <= 255
    return bytes([eid, len(body)]) + body


def ssid(name):
    return element(0, name)


def rates(*values):
    return element(1, bytes(values))


RATES_24 = rates(0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24)
EXT_RATES_24 = element(50, bytes([0x30, 0x48, 0x60, 0x6C]))
RATES_5 = rates(0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C)


def ds(channel):
    return element(3, bytes([channel]))


def tim():
    return element(5, bytes([0, 1, 0, 0]))


def ibss(atim_window):
    return element(6, struct.pack("<H", atim_window))


def bss_load(stations, utilisation, capacity):
    return element(11, struct.pack("<HBH", stations, utilisation, capacity))


def suites(oui, types):
    return struct.pack("<H", len(types)) + b"".join(oui + bytes([t]) for t in types)


def rsn(group, pairwise, akms, capabilities=0):
    body = struct.pack("<H", 1) + RSN_OUI + bytes([group]) + suites(RSN_OUI, pairwise) + suites(RSN_OUI, akms)
    return element(48, body + struct.pack("<H", capabilities))


def wpa(group, pairwise, akms):
    body = WPA_OUI + b"\x01" + struct.pack("<H", 1) + WPA_OUI + bytes([group])
    return element(221, body + suites(WPA_OUI, pairwise) + suites(WPA_OUI, akms))


def ht_capabilities(forty_mhz):
    info = 0x012C | (0x0002 if forty_mhz else 0)  # SM power save off, short GI 20, RX STBC 1
    mcs = bytes([0xFF, 0xFF]) + bytes(14)
    return element(45, struct.pack("<HB", info, 0x17) + mcs + struct.pack("<HIB", 0, 0, 0))


def ht_operation(primary, offset):
    # Byte 1: secondary channel offset (1 above, 3 below) and the channel-width bit.
    info1 = offset | (0x04 if offset else 0)
    return element(61, bytes([primary, info1]) + bytes(20))


def vht_capabilities():
    return element(191, struct.pack("<I", 0x0F8259B2) + struct.pack("<HHHH", 0xFFFA, 0, 0xFFFA, 0))


def vht_operation(width, centre0):
    return element(192, bytes([width, centre0, 0]) + struct.pack("<H", 0xFFFC))


def wmm_parameters():
    body = b"\x00\x50\xf2\x02\x01\x01\x80\x00"
    for aci, aifsn, ecw, txop in ((0, 3, 0xA4, 0), (1, 7, 0xA4, 0), (2, 2, 0x43, 94), (3, 2, 0x32, 47)):
        body += bytes([aci << 5 | aifsn, ecw]) + struct.pack("<H", txop)
    return element(221, body)


def wsc_attribute(kind, value):
    return struct.pack(">HH", kind, len(value)) + value


WSC_VERSION = 0x104A
WSC_STATE = 0x1044
WSC_AP_SETUP_LOCKED = 0x1057
WSC_UUID_E = 0x1047
WSC_MANUFACTURER = 0x1021
WSC_MODEL_NAME = 0x1023
WSC_MODEL_NUMBER = 0x1024
WSC_DEVICE_NAME = 0x1011
WSC_VENDOR_EXTENSION = 0x1049
WFA_VENDOR_ID = b"\x00\x37\x2a"


def wsc(state, locked, longer=False):
    attributes = wsc_attribute(WSC_VERSION, b"\x10") + wsc_attribute(WSC_STATE, bytes([state]))
    attributes += wsc_attribute(WSC_AP_SETUP_LOCKED, bytes([locked]))
    if longer:
        attributes += wsc_attribute(WSC_UUID_E, bytes(range(16)))
        attributes += wsc_attribute(WSC_MANUFACTURER, b"Example Networks")
        attributes += wsc_attribute(WSC_MODEL_NAME, b"Test AP")
        attributes += wsc_attribute(WSC_MODEL_NUMBER, b"1")
        attributes += wsc_attribute(WSC_DEVICE_NAME, b"qx test access point")
    # Vendor extension of the Wi-Fi Alliance: subelement 0 (Version2) = 2.0.
    attributes += wsc_attribute(WSC_VENDOR_EXTENSION, WFA_VENDOR_ID + bytes([0x00, 0x01, 0x20]))
    return element(221, b"\x00\x50\xf2\x04" + attributes)


def frame(subtype, bssid, capability, elements, receiver=BROADCAST, timestamp=0x0102030405):
    header = Dot11(type=0, subtype=subtype, addr1=receiver, addr2=bssid, addr3=bssid)
    body = struct.pack("<QHH", timestamp, 100, capability) + b"".join(elements)
    return header / Raw(load=body)


def beacon(bssid, capability, elements):
    return frame(8, bssid, capability, elements)


def probe_response(bssid, capability, elements):
    return frame(5, bssid, capability, elements, receiver=STATION)


def infra(*extra):
    return CAP_ESS | CAP_SHORT_SLOT | sum(extra)


FRAMES = [
    beacon("02:11:00:00:00:01", infra(), [ssid(b"qx-open"), RATES_24, ds(1), tim(), EXT_RATES_24]),
    beacon("02:11:00:00:00:02", infra(CAP_PRIVACY), [ssid(b"qx-wep"), RATES_24, ds(6), tim()]),
    beacon("02:11:00:00:00:03", infra(CAP_PRIVACY),
           [ssid(b"qx-wpa-tkip"), RATES_24, ds(11), tim(), wpa(TKIP, [TKIP], [AKM_PSK])]),
    beacon("02:11:00:00:00:04", infra(CAP_PRIVACY),
           [ssid(b"qx-wpa2-ccmp"), RATES_24, ds(1), tim(), bss_load(3, 200, 0x1234),
            rsn(CCMP, [CCMP], [AKM_PSK]), wmm_parameters()]),
    beacon("02:11:00:00:00:05", infra(CAP_PRIVACY),
           [ssid(b"qx-wpa2-eap"), RATES_24, ds(6), tim(), rsn(CCMP, [CCMP], [AKM_8021X], 0x0001)]),
    beacon("02:11:00:00:00:06", infra(CAP_PRIVACY),
           [ssid(b"qx-mixed-wpa-first"), RATES_24, ds(11), tim(), wpa(TKIP, [TKIP], [AKM_PSK]),
            rsn(TKIP, [CCMP, TKIP], [AKM_PSK])]),
    beacon("02:11:00:00:00:07", infra(CAP_PRIVACY),
           [ssid(b"qx-mixed-rsn-first"), RATES_24, ds(1), tim(), rsn(TKIP, [TKIP, CCMP], [AKM_PSK]),
            wpa(TKIP, [TKIP], [AKM_PSK])]),
    beacon("02:11:00:00:00:08", infra(CAP_PRIVACY),
           [ssid(b"qx-rsn-tkip-group"), RATES_24, ds(6), tim(), rsn(TKIP, [CCMP], [AKM_PSK])]),
    beacon("02:11:00:00:00:09", infra(CAP_PRIVACY),
           [ssid(b"qx-sha256"), RATES_24, ds(11), tim(), rsn(CCMP, [CCMP], [AKM_PSK_SHA256], 0x0080)]),
    beacon("02:11:00:00:00:0a", infra(), [ssid(b""), RATES_24, ds(1), tim()]),
    beacon("02:11:00:00:00:0b", infra(CAP_PRIVACY), [ssid(bytes(8)), RATES_24, ds(6), tim(),
                                                      rsn(CCMP, [CCMP], [AKM_PSK])]),
    beacon("02:11:00:00:00:0c", infra(CAP_PRIVACY),
           [ssid(b"qx-5g-vht"), RATES_5, ds(36), tim(), ht_capabilities(True), ht_operation(36, 1),
            vht_capabilities(), vht_operation(1, 42), rsn(CCMP, [CCMP], [AKM_PSK]), wmm_parameters()]),
    beacon("02:11:00:00:00:0d", infra(), [ssid(b"qx-ht40-above"), RATES_24, ds(6), tim(), EXT_RATES_24,
                                          ht_capabilities(True), ht_operation(6, 1)]),
    beacon("02:11:00:00:00:0e", infra(), [ssid(b"qx-ht40-below"), RATES_24, ds(11), tim(), EXT_RATES_24,
                                          ht_capabilities(True), ht_operation(11, 3)]),
    beacon("02:11:00:00:00:0f", infra(CAP_PRIVACY),
           [ssid(b"qx-wps"), RATES_24, ds(1), tim(), rsn(CCMP, [CCMP], [AKM_PSK]), wsc(2, 1)]),
    probe_response("02:11:00:00:00:0f", infra(CAP_PRIVACY),
                   [ssid(b"qx-wps"), RATES_24, ds(1), rsn(CCMP, [CCMP], [AKM_PSK]), wsc(2, 1, longer=True)]),
    beacon("02:11:00:00:00:10", CAP_IBSS | CAP_SHORT_SLOT, [ssid(b"qx-adhoc"), RATES_24, ds(11), ibss(2)]),
]


def main():
    for number, packet in enumerate(FRAMES):
        packet.time = 1700000000 + number / 10
    wrpcap(OUT, FRAMES, linktype=105)


if __name__ == "__main__":
    main()
