"""The IEEE 802.11 key hierarchy and data confidentiality of a WPA/WPA2-PSK link, written
from the standard for the attack check (an attacker's and access point's side): PBKDF2 PMK,
the PRF and PTK, EAPOL-Key MICs and key data, TKIP (key mixing, Michael, RC4 with the ICV)
and CCMP (AES-CCM through python3-cryptography). Frames are bytes from the 802.11 header on.
"""

import hashlib
import hmac
import struct
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESCCM
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.keywrap import aes_key_wrap, aes_key_unwrap

# ---- key hierarchy (12.7.1) ----


def pmk_of(passphrase, ssid):
    return hashlib.pbkdf2_hmac("sha1", passphrase.encode(), ssid.encode(), 4096, 32)


def prf(key, label, data, bits):
    out = b""
    i = 0
    while len(out) * 8 < bits:
        out += hmac.new(key, label + b"\x00" + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[: bits // 8]


def ptk_of(pmk, aa, spa, anonce, snonce, tkip):
    data = min(aa, spa) + max(aa, spa) + min(anonce, snonce) + max(anonce, snonce)
    return prf(pmk, b"Pairwise key expansion", data, 512 if tkip else 384)


class Ptk:
    def __init__(self, raw, tkip):
        self.kck, self.kek, self.tk = raw[0:16], raw[16:32], raw[32:48]
        self.tkip = tkip
        # TKIP: the authenticator's transmit MIC key, then its receive MIC key.
        self.mic_to_sta = raw[48:56] if tkip else b""
        self.mic_to_ap = raw[56:64] if tkip else b""


# ---- EAPOL-Key (12.7.2) ----

KEY_INFO_PAIRWISE, KEY_INFO_INSTALL, KEY_INFO_ACK, KEY_INFO_MIC = 0x0008, 0x0040, 0x0080, 0x0100
KEY_INFO_SECURE, KEY_INFO_ERROR, KEY_INFO_REQUEST, KEY_INFO_ENCRYPTED = 0x0200, 0x0400, 0x0800, 0x1000
EAPOL_SNAP = bytes.fromhex("aaaa03000000888e")
MIC_AT = 4 + 77  # the MIC field in an EAPOL-Key frame (after the EAPOL header)


class KeyFrame:
    def __init__(self, eapol):
        # The frame its header counts: a TKIP MSDU still carries its Michael MIC behind it.
        self.raw = bytes(eapol[:4 + struct.unpack(">H", eapol[2:4])[0]])
        body = self.raw[4:]
        self.descriptor = body[0]
        self.info = struct.unpack(">H", body[1:3])[0]
        self.key_length = struct.unpack(">H", body[3:5])[0]
        self.replay = struct.unpack(">Q", body[5:13])[0]
        self.nonce = body[13:45]
        self.iv = body[45:61]
        self.rsc = struct.unpack("<Q", body[61:69])[0]
        self.mic = body[77:93]
        n = struct.unpack(">H", body[93:95])[0]
        self.data = body[95:95 + n]


def eapol_mic(kck, eapol, version):
    zeroed = eapol[:MIC_AT] + b"\x00" * 16 + eapol[MIC_AT + 16:]
    if version == 1:
        return hmac.new(kck, zeroed, hashlib.md5).digest()
    return hmac.new(kck, zeroed, hashlib.sha1).digest()[:16]


def eapol_with(eapol, kck, replay=None, iv=None, data=None, info=None):
    """An EAPOL-Key frame changed (replay counter, key IV, key data, key info) with its MIC."""
    e = bytearray(eapol)
    if info is not None:
        e[5:7] = struct.pack(">H", info)
    if replay is not None:
        e[9:17] = struct.pack(">Q", replay)
    if iv is not None:
        e[49:65] = iv
    if data is not None:
        e = e[:97] + struct.pack(">H", len(data)) + data
        e[2:4] = struct.pack(">H", len(e) - 4)
    version = struct.unpack(">H", e[5:7])[0] & 7
    e[MIC_AT:MIC_AT + 16] = eapol_mic(kck, bytes(e), version)
    return bytes(e)


def rc4(key, data, skip=0):
    enc = Cipher(algorithms.ARC4(key), mode=None).encryptor()
    enc.update(b"\x00" * skip)
    return enc.update(data)


def wpa_key_data(kek, iv, data):
    """WPA's RC4 key data (descriptor version 1): RC4 under IV | KEK, 256 bytes skipped."""
    return rc4(iv + kek, data, 256)


def wrap(kek, plain):
    if len(plain) % 8 or len(plain) < 16:
        plain += b"\xdd" + b"\x00" * ((8 - (len(plain) + 1) % 8) % 8)
        if len(plain) < 16:
            plain += b"\x00" * (16 - len(plain))
    return aes_key_wrap(kek, plain)


def unwrap(kek, data):
    return aes_key_unwrap(kek, data)


def kdes(plain):
    """The elements and KDEs of key data: (id, body) pairs up to the padding."""
    out, at = [], 0
    while at + 2 <= len(plain):
        eid, n = plain[at], plain[at + 1]
        if eid == 0xDD and n == 0:
            break
        out.append((eid, plain[at + 2:at + 2 + n]))
        at += 2 + n
    return out


# ---- TKIP (12.5.2) ----


def _aes_sbox():
    sbox = [0] * 256
    p = q = 1
    while True:
        p = (p ^ (p << 1) ^ (0x1B if p & 0x80 else 0)) & 0xFF
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ (((q << 1) | (q >> 7)) & 0xFF) ^ (((q << 2) | (q >> 6)) & 0xFF) ^ \
            (((q << 3) | (q >> 5)) & 0xFF) ^ (((q << 4) | (q >> 4)) & 0xFF)
        sbox[p] = x ^ 0x63
        if p == 1:
            break
    sbox[0] = 0x63
    return sbox


def _xtime(b):
    return ((b << 1) ^ (0x1B if b & 0x80 else 0)) & 0xFF


_AES = _aes_sbox()
# The key-mixing S-box: (2*S(i), 3*S(i)) of the AES S-box as a 16-bit word.
_TKIP_SBOX = [(_xtime(s) << 8) | (_xtime(s) ^ s) for s in _AES]


def _s(v):
    lo = _TKIP_SBOX[v & 0xFF]
    hi = _TKIP_SBOX[v >> 8]
    return (lo ^ (((hi & 0xFF) << 8) | (hi >> 8))) & 0xFFFF


def _mk16(hi, lo):
    return (hi << 8) | lo


def _rotr1(v):
    return ((v >> 1) | (v << 15)) & 0xFFFF


def tkip_phase1(tk, ta, iv32):
    p1 = [iv32 & 0xFFFF, iv32 >> 16, _mk16(ta[1], ta[0]), _mk16(ta[3], ta[2]), _mk16(ta[5], ta[4])]
    for i in range(8):
        j = 2 * (i & 1)
        p1[0] = (p1[0] + _s(p1[4] ^ _mk16(tk[1 + j], tk[0 + j]))) & 0xFFFF
        p1[1] = (p1[1] + _s(p1[0] ^ _mk16(tk[5 + j], tk[4 + j]))) & 0xFFFF
        p1[2] = (p1[2] + _s(p1[1] ^ _mk16(tk[9 + j], tk[8 + j]))) & 0xFFFF
        p1[3] = (p1[3] + _s(p1[2] ^ _mk16(tk[13 + j], tk[12 + j]))) & 0xFFFF
        p1[4] = (p1[4] + _s(p1[3] ^ _mk16(tk[1 + j], tk[0 + j])) + i) & 0xFFFF
    return p1


def tkip_phase2(tk, p1, iv16):
    ppk = p1[:] + [(p1[4] + iv16) & 0xFFFF]
    k = lambda a: _mk16(tk[a + 1], tk[a])  # noqa: E731
    ppk[0] = (ppk[0] + _s(ppk[5] ^ k(0))) & 0xFFFF
    ppk[1] = (ppk[1] + _s(ppk[0] ^ k(2))) & 0xFFFF
    ppk[2] = (ppk[2] + _s(ppk[1] ^ k(4))) & 0xFFFF
    ppk[3] = (ppk[3] + _s(ppk[2] ^ k(6))) & 0xFFFF
    ppk[4] = (ppk[4] + _s(ppk[3] ^ k(8))) & 0xFFFF
    ppk[5] = (ppk[5] + _s(ppk[4] ^ k(10))) & 0xFFFF
    ppk[0] = (ppk[0] + _rotr1(ppk[5] ^ k(12))) & 0xFFFF
    ppk[1] = (ppk[1] + _rotr1(ppk[0] ^ k(14))) & 0xFFFF
    for i in range(2, 6):
        ppk[i] = (ppk[i] + _rotr1(ppk[i - 1])) & 0xFFFF
    key = bytes([iv16 >> 8, ((iv16 >> 8) | 0x20) & 0x7F, iv16 & 0xFF, ((ppk[5] ^ k(0)) >> 1) & 0xFF])
    for v in ppk:
        key += bytes([v & 0xFF, v >> 8])
    return key


def _rol(v, n):
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF


def michael(key, data):
    l, r = struct.unpack("<II", key)
    data = data + b"\x5a" + b"\x00" * (4 + (-(len(data) + 5)) % 4)
    for i in range(0, len(data), 4):
        l ^= struct.unpack("<I", data[i:i + 4])[0]
        r ^= _rol(l, 17)
        l = (l + r) & 0xFFFFFFFF
        r ^= ((l & 0xFF00FF00) >> 8) | ((l & 0x00FF00FF) << 8)
        l = (l + r) & 0xFFFFFFFF
        r ^= _rol(l, 3)
        l = (l + r) & 0xFFFFFFFF
        r ^= _rol(l, 30)
        l = (l + r) & 0xFFFFFFFF
    return struct.pack("<II", l, r)


def michael_msdu(key, da, sa, priority, msdu):
    return michael(key, da + sa + bytes([priority, 0, 0, 0]) + msdu)


def tkip_seal(frame, header, tk, tsc, keyid):
    """The MPDU with its TKIP IV/Extended IV and the body and ICV under RC4."""
    ta = frame[10:16]
    iv16, iv32 = tsc & 0xFFFF, tsc >> 16
    key = tkip_phase2(tk, tkip_phase1(tk, ta, iv32), iv16)
    body = frame[header:]
    icv = struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)
    ivs = bytes([key[0], key[1], key[2], (keyid << 6) | 0x20]) + struct.pack("<I", iv32)
    out = bytearray(frame[:header] + ivs + rc4(key, body + icv))
    out[1] |= 0x40
    return bytes(out)


def tkip_open(frame, header, tk):
    """(TSC, body) of a TKIP MPDU, or None when its ICV does not verify."""
    iv = frame[header:header + 8]
    iv16 = (iv[0] << 8) | iv[2]
    iv32 = struct.unpack("<I", iv[4:8])[0]
    key = tkip_phase2(tk, tkip_phase1(tk, frame[10:16], iv32), iv16)
    plain = rc4(key, frame[header + 8:])
    if len(plain) < 4 or struct.pack("<I", zlib.crc32(plain[:-4]) & 0xFFFFFFFF) != plain[-4:]:
        return None
    return (iv32 << 16) | iv16, plain[:-4]


# ---- CCMP (12.5.3) ----


def _ccmp_aad_nonce(frame, header, pn):
    fc = bytearray(frame[0:2])
    qos = (fc[0] & 0x0C) == 0x08 and (fc[0] & 0x80) != 0
    fc[0] &= 0x8F if (fc[0] & 0x0C) == 0x08 else 0xFF  # data subtype bits 4-6 masked
    fc[1] &= 0xC7  # retry, power management, more data masked
    fc[1] |= 0x40
    if qos:
        fc[1] &= 0x7F  # order masked on QoS data
    sc = struct.unpack("<H", frame[22:24])[0] & 0x000F
    aad = bytes(fc) + frame[4:22] + struct.pack("<H", sc)
    a4 = (frame[1] & 3) == 3
    if a4:
        aad += frame[24:30]
    priority = 0
    if qos:
        qc = frame[24 + (6 if a4 else 0)]
        priority = qc & 0x0F
        aad += bytes([qc & 0x0F, 0])  # TID only: A-MSDU present masked (no SPP A-MSDU)
    nonce = bytes([priority]) + frame[10:16] + pn.to_bytes(6, "big")
    return aad, nonce


def ccmp_seal(frame, header, tk, pn, keyid):
    hdr = bytearray(frame[:header])
    hdr[1] |= 0x40
    aad, nonce = _ccmp_aad_nonce(bytes(hdr), header, pn)
    sealed = AESCCM(tk, tag_length=8).encrypt(nonce, frame[header:], aad)
    p = pn.to_bytes(6, "little")
    ccmp_header = bytes([p[0], p[1], 0, (keyid << 6) | 0x20, p[2], p[3], p[4], p[5]])
    return bytes(hdr) + ccmp_header + sealed


def ccmp_open(frame, header, tk):
    """(PN, body) of a CCMP MPDU, or None when its MIC does not verify."""
    h = frame[header:header + 8]
    pn = int.from_bytes(bytes([h[0], h[1], h[4], h[5], h[6], h[7]]), "little")
    aad, nonce = _ccmp_aad_nonce(frame, header, pn)
    try:
        return pn, AESCCM(tk, tag_length=8).decrypt(nonce, frame[header + 8:], aad)
    except Exception:  # the MIC did not verify
        return None
