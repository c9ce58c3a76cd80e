#!/usr/bin/python3
"""The station's link defences, tried as an attacker on the air would (KRACK, FragAttacks):
on every row of chip x security, a seeded `qxsim connect` runs once to learn the handshakes
(the keys follow from the passphrase and the nonces its air capture shows), then again, the
same run, with a capture of attack frames built here from IEEE 802.11 played once from
--inject-at after the link is secured:

  part A (under the first PTK): a good unicast frame and its replay, a replay of one of the
  access point's own data frames, a good group frame and its replay, plaintext unicast,
  broadcast and multicast frames, plaintext fragments, a protected fragment followed by a
  plaintext one, good fragments, fragments with a packet-number gap, fragments with a bad MIC,
  fragments out of order, good fragments adding up to more than the largest MSDU,
  (CCMP) a real A-MSDU and an ordinary frame with its A-MSDU flag set, two noise-bodied
  protected frames a second apart, a good frame after them, and the first fragment of an MSDU
  whose second fragment comes under the next PTK;
  the access point rekeys the PTK (--ap ptk_rekey);
  part B (under the second PTK): that second fragment, a good frame and its replay, a
  retransmitted message 3 with a fresh replay counter and a valid MIC, the replays again, a
  retransmitted group message 1 (the key in force, fresh counter, valid MIC), the group replay
  again and a new good group frame.

Each row checks: no attack frame reaches the host, `duplicated` stays 0, each attack is
counted under its `rx_dropped` cause, the good frames arrive once, byte for byte, MIC failure
reports only for the TKIP Michael failure, and the link is not stopped. It prints, per row,
the expectations that failed. Usage: qxsim_attack_check.py QXSIM [CHIP...] (every mode on
each; without, the four chips below and an older chip's CCMP rows); with QX_KEEP=DIR the
captures and reports stay in DIR.
"""

import concurrent.futures
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wifi_attack_crypto as wc  # noqa: E402
from scapy.all import Dot11, Dot11QoS, rdpcap  # noqa: E402

CHIPS = ["D6BC", "C8F1", "E1A4", "E1F6"]
MODES = ["wpa2-ccmp", "wpa2-ccmp-pmf", "wpa-tkip"]
# An older chip besides: under PMF the driver, not the device, decrypts its unicast frames.
OLDER_ROWS = [("C3E4", "wpa2-ccmp"), ("C3E4", "wpa2-ccmp-pmf")]
SSID = "qx-attack"
PASSPHRASE = "attack check passphrase"
SEED = 7
FRAMES = 4
INJECT_AT = 0.3      # virtual seconds after the link is secured
PTK_REKEY = 2        # the access point's PTK rekey period
PART_B_AT = 2.2      # part B's offset in the capture: after the rekey
HOLD = 3.5           # --seconds: ends before the next rekey
STEP = 0.005         # between frames of the capture
ETHERTYPE = b"\x88\xb6"
LLC_SNAP = bytes.fromhex("aaaa03000000") + ETHERTYPE
HOST = bytes.fromhex("02514dec0077")
TID = 6
PN_START = 100


def mac(b):
    return ":".join("%02x" % x for x in b)


# ---- reading a run's air capture ----

def data_frames(path):
    """(time, frame) of every data frame of an air capture (radiotap stripped)."""
    out = []
    for p in rdpcap(path):
        raw = bytes(p)
        frame = raw[struct.unpack("<H", raw[2:4])[0]:]
        if len(frame) >= 24 and (frame[0] & 0x0C) == 0x08:
            out.append((float(p.time), frame))
    return out


def header_len(frame):
    n = 24 + (6 if (frame[1] & 3) == 3 else 0)
    if frame[0] & 0x80:
        n += 2
    return n


def open_frame(frame, keys, tkip):
    """The body of a data frame: itself when plaintext, else opened under the first key that
    verifies (None when none does)."""
    hl = header_len(frame)
    if not frame[1] & 0x40:
        return frame[hl:]
    for k in keys:
        r = wc.tkip_open(frame, hl, k.tk) if tkip else wc.ccmp_open(frame, hl, k.tk)
        if r:
            return r[1]
    return None


class Learned:
    """What a run's capture tells of its keys: the nonces and PTKs of each 4-way handshake, the
    key frames, the group key, the access point's replay counters and data frames."""

    def __init__(self, path, tkip):
        self.tkip = tkip
        self.ptks = []                 # in order of the handshakes
        self.nonces = []               # (ANonce, SNonce) per handshake
        self.msg3 = []                 # (time, KeyFrame) per handshake
        self.msg4_times = []
        self.msg1 = []                 # (time, ANonce) of every message 1
        self.group1 = None             # WPA: the first group message 1
        self.replay_max = 0
        self.ap_data = []              # (time, frame) of the access point's protected non-EAPOL data
        self.mic_reports = 0           # station EAPOL-Keys with Error and Request set
        self.bssid = self.sta = None
        pmk = wc.pmk_of(PASSPHRASE, SSID)
        anonce = None
        candidates = []                # (ANonce, SNonce, PTK) of every message 2 that verified
        for t, f in data_frames(path):
            a1, a2 = f[4:10], f[10:16]
            if self.bssid is None:
                body = f[header_len(f):]
                if f[1] & 0x40 or not body.startswith(wc.EAPOL_SNAP):
                    continue
                self.bssid, self.sta = a2, a1
            if {a1, a2} != {self.bssid, self.sta}:
                continue
            body = open_frame(f, list(reversed(self.ptks)) + [c[2] for c in candidates], tkip)
            if body is None:
                continue
            from_ap = a2 == self.bssid
            if not body.startswith(wc.EAPOL_SNAP):
                if from_ap and f[1] & 0x40:
                    self.ap_data.append((t, f))
                continue
            k = wc.KeyFrame(body[8:])
            if from_ap:
                self.replay_max = max(self.replay_max, k.replay)
                if k.info & wc.KEY_INFO_PAIRWISE and not k.info & wc.KEY_INFO_MIC:
                    anonce = k.nonce
                    self.msg1.append((t, k.nonce))
                elif k.info & wc.KEY_INFO_PAIRWISE:
                    # The handshake's PTK is the one whose KCK signed message 3.
                    for a, sn, ptk in candidates:
                        if a == k.nonce and wc.eapol_mic(ptk.kck, k.raw, k.info & 7) == k.mic:
                            if (a, sn) not in self.nonces:
                                self.ptks.append(ptk)
                                self.nonces.append((a, sn))
                            self.msg3.append((t, k))
                            break
                elif self.group1 is None:
                    self.group1 = k
            elif k.info & wc.KEY_INFO_ERROR and k.info & wc.KEY_INFO_REQUEST:
                self.mic_reports += 1
            elif k.info & wc.KEY_INFO_PAIRWISE and any(k.nonce) and anonce is not None:
                raw = wc.ptk_of(pmk, self.bssid, self.sta, anonce, k.nonce, tkip)
                ptk = wc.Ptk(raw, tkip)
                if wc.eapol_mic(ptk.kck, k.raw, k.info & 7) == k.mic:
                    candidates.append((anonce, k.nonce, ptk))
            elif k.info & wc.KEY_INFO_PAIRWISE and not any(k.nonce):
                self.msg4_times.append(t)

    def msg3_of(self, handshake):
        """The message 3 of a handshake (0: the first, 1: the PTK rekey)."""
        return [k for _, k in self.msg3 if k.nonce == self.nonces[handshake][0]][-1]

    def group_key(self):
        """(GTK, key id, RSC, the KDEs of WPA2's key data) from the first handshake."""
        ptk = self.ptks[0]
        if self.tkip:
            g = self.group1
            gtk = wc.wpa_key_data(ptk.kek, g.iv, g.data)[:g.key_length]
            return gtk, (g.info >> 4) & 3, g.rsc, None
        k = self.msg3_of(0)
        kdes = [(i, b) for i, b in wc.kdes(wc.unwrap(ptk.kek, k.data)) if i == 0xDD]
        gtk_kde = next(b for i, b in kdes if b[:4] == bytes.fromhex("000fac01"))
        return gtk_kde[6:], gtk_kde[4] & 3, k.rsc, kdes


# ---- the attack capture ----

class Capture:
    """Frames of the capture with their offsets, and what each case expects."""

    def __init__(self, learned, ccmp):
        self.l = learned
        self.ccmp = ccmp
        self.frames = []               # (offset, bytes)
        self.t = 0.0
        self.seq = 100
        self.pn = {0: PN_START, 1: PN_START}   # per PTK of the row
        self.good = {}                 # case -> the Ethernet frames the host must get
        self.attacks = []              # (case, cause, least count)
        gtk, self.gtk_id, rsc, self.kdes = learned.group_key()
        self.gtk = gtk
        self.gpn = rsc + PN_START
        self.rand = random.Random(SEED)

    def at(self, t):
        self.t = max(self.t, t)

    def put(self, frame):
        self.frames.append((self.t, frame))
        self.t += STEP
        return frame

    def next_seq(self):
        self.seq += 1
        return self.seq

    def next_pn(self, ptk):
        self.pn[ptk] += 1
        return self.pn[ptk]

    @staticmethod
    def msdu(case, size=120):
        marker = b"QXATK:" + case.encode() + b":"
        return LLC_SNAP + marker + bytes((i * 7 + len(case)) & 0xFF for i in range(size - len(marker)))

    def ether(self, msdu, da=None):
        return (da or self.l.sta) + HOST + msdu[6:]

    def header(self, a1, seq, frag=0, more=False, qos=True, amsdu=False, protected=False):
        flags = 0x02 | (0x04 if more else 0) | (0x40 if protected else 0)
        p = Dot11(type=2, subtype=8 if qos else 0, FCfield=flags, addr1=mac(a1), addr2=mac(self.l.bssid),
                  addr3=mac(HOST), SC=(seq << 4) | frag)
        if qos:
            p = p / Dot11QoS(TID=TID, A_MSDU_Present=int(amsdu))
        return bytes(p)

    def seal(self, hdr, body, ptk, pn):
        k = self.l.ptks[ptk]
        if self.ccmp:
            return wc.ccmp_seal(hdr + body, len(hdr), k.tk, pn, 0)
        return wc.tkip_seal(hdr + body, len(hdr), k.tk, pn, 0)

    def with_michael(self, msdu, ptk, bad=False):
        if self.ccmp:
            return msdu
        mic = wc.michael_msdu(self.l.ptks[ptk].mic_to_sta, self.l.sta, HOST, TID, msdu)
        if bad:
            mic = bytes([mic[0] ^ 1]) + mic[1:]
        return msdu + mic

    def unicast(self, msdu, ptk, pn=None):
        return self.put(self.seal(self.header(self.l.sta, self.next_seq()), self.with_michael(msdu, ptk), ptk,
                                  pn or self.next_pn(ptk)))

    def fragments(self, msdu, ptk, pieces=3, plain=(), pn_step=1, bad_mic=False, last_ptk=None, keep=False,
                  order=None):
        """The MSDU (with Michael under TKIP) in fragments, those listed in `plain` unprotected, the
        last under `last_ptk` when given; put in the capture unless `keep`, in the `order` of
        fragment numbers given (sealed as numbered, then sent out of order)."""
        body = self.with_michael(msdu, ptk, bad=bad_mic and not self.ccmp)
        size = -(-len(body) // pieces)
        seq = self.next_seq()
        frames = []
        last = None  # (key, PN) of the last protected fragment
        for i in range(pieces):
            part = body[i * size:(i + 1) * size]
            more = i < pieces - 1
            key = last_ptk if (last_ptk is not None and not more) else ptk
            if i in plain:
                frames.append(self.header(self.l.sta, seq, i, more) + part)
                continue
            if last is not None and last[0] == key:
                pn = last[1] + pn_step
                self.pn[key] = max(self.pn[key], pn)
            else:
                pn = self.next_pn(key)
            last = (key, pn)
            f = self.seal(self.header(self.l.sta, seq, i, more), part, key, pn)
            if bad_mic and self.ccmp and not more:
                f = f[:-1] + bytes([f[-1] ^ 1])
            frames.append(f)
        if keep:
            return frames
        for i in order or range(pieces):
            self.put(frames[i])
        return frames

    def group(self, msdu):
        hdr = Dot11(type=2, subtype=0, FCfield=0x02, addr1="ff:ff:ff:ff:ff:ff", addr2=mac(self.l.bssid),
                    addr3=mac(HOST), SC=self.next_seq() << 4)
        hdr = bytes(hdr)
        self.gpn += 1
        if self.ccmp:
            return self.put(wc.ccmp_seal(hdr + msdu, len(hdr), self.gtk[:16], self.gpn, self.gtk_id))
        mic = wc.michael_msdu(self.gtk[16:24], b"\xff" * 6, HOST, 0, msdu)
        return self.put(wc.tkip_seal(hdr + msdu + mic, len(hdr), self.gtk[:16], self.gpn, self.gtk_id))

    def plain(self, a1, msdu, qos=True):
        return self.put(self.header(a1, self.next_seq(), qos=qos) + msdu)

    def eapol(self, eapol, ptk=None):
        """An EAPOL frame to the station: plaintext, or protected under a PTK (QoS, TID 6)."""
        if ptk is None:
            hdr = bytes(Dot11(type=2, subtype=0, FCfield=0x02, addr1=mac(self.l.sta), addr2=mac(self.l.bssid),
                              addr3=mac(self.l.bssid), SC=self.next_seq() << 4))
            return self.put(hdr + wc.EAPOL_SNAP + eapol)
        msdu = wc.EAPOL_SNAP + eapol
        hdr = bytes(Dot11(type=2, subtype=8, FCfield=0x02, addr1=mac(self.l.sta), addr2=mac(self.l.bssid),
                          addr3=mac(self.l.bssid), SC=self.next_seq() << 4) / Dot11QoS(TID=TID))
        if not self.ccmp:
            msdu += wc.michael_msdu(self.l.ptks[ptk].mic_to_sta, self.l.sta, self.l.bssid, TID, msdu)
        return self.put(self.seal(hdr, msdu, ptk, self.next_pn(ptk)))

    def expect_good(self, case, ethers):
        self.good[case] = ethers

    def expect_drop(self, case, cause, least):
        self.attacks.append((case, cause, least))

    # ---- the cases ----

    def build(self):
        l = self.l
        self.at(0.0)
        g1 = self.unicast(self.msdu("good-unicast"), 0)
        self.expect_good("good-unicast", [self.ether(self.msdu("good-unicast"))])
        self.put(g1)
        self.expect_drop("good-unicast", "replay", 1)
        if l.ap_data:
            self.put(l.ap_data[-1][1])  # the access point's own frame again: `duplicated` when it passes
            self.expect_drop("ap-frame-replay", "replay", 1)
        gg1 = self.group(self.msdu("good-group"))
        self.expect_good("good-group", [self.ether(self.msdu("good-group"), b"\xff" * 6)])
        self.put(gg1)
        self.expect_drop("good-group", "replay", 1)

        self.plain(l.sta, self.msdu("plain-unicast"))
        self.expect_drop("plain-unicast", "plaintext", 1)
        self.plain(b"\xff" * 6, self.msdu("plain-broadcast"), qos=False)
        self.expect_drop("plain-broadcast", "plaintext", 1)
        self.plain(bytes.fromhex("01005e000001"), self.msdu("plain-multicast"), qos=False)
        self.expect_drop("plain-multicast", "plaintext", 0)  # the packet filter may take it first
        self.fragments(self.msdu("plain-fragments", 200), 0, pieces=2, plain=(0, 1))
        self.expect_drop("plain-fragments", "plaintext", 2)
        self.fragments(self.msdu("mixed-fragments", 200), 0, pieces=2, plain=(1,))
        self.expect_drop("mixed-fragments", "plaintext", 1)
        good = self.msdu("good-fragments", 300)
        self.fragments(good, 0, pieces=3)
        self.expect_good("good-fragments", [self.ether(good)])
        self.fragments(self.msdu("pn-gap-fragments", 200), 0, pieces=2, pn_step=2)
        self.expect_drop("pn-gap-fragments", "fragment", 1)
        self.fragments(self.msdu("bad-mic-fragments", 200), 0, pieces=2, bad_mic=True)
        self.expect_drop("bad-mic-fragments", "decrypt" if self.ccmp else "mic", 1)
        # Fragment 2 before fragment 1: the MSDU goes at fragment 2; fragment 1, its packet
        # number now behind, joins nothing.
        self.fragments(self.msdu("out-of-order-fragments", 300), 0, pieces=3, order=(0, 2, 1))
        self.expect_drop("out-of-order-fragments", "fragment", 1)
        # Good fragments that add up to more than the largest MSDU (2346 bytes).
        self.fragments(self.msdu("oversized-fragments", 2400), 0, pieces=5)
        self.expect_drop("oversized-fragments", "fragment", 1)
        if self.ccmp:
            self.amsdu_cases()

        self.at(0.5)
        self.noise()
        self.at(1.5)
        self.noise()
        self.expect_drop("noise", "decrypt", 2)
        self.unicast(self.msdu("after-noise"), 0)
        self.expect_good("after-noise", [self.ether(self.msdu("after-noise"))])
        cross = self.fragments(self.msdu("cross-rekey-fragments", 200), 0, pieces=2, last_ptk=1, keep=True)
        self.put(cross[0])
        self.part_a_end = self.t

        self.at(PART_B_AT)
        self.part_b_start = self.t
        self.put(cross[1])
        self.expect_drop("cross-rekey-fragments", "fragment", 1)
        g7 = self.unicast(self.msdu("good-after-rekey"), 1)
        self.expect_good("good-after-rekey", [self.ether(self.msdu("good-after-rekey"))])
        self.put(g7)
        self.eapol(self.message3_again())
        self.put(g7)
        self.put(gg1)
        self.eapol(self.group1_again(), ptk=1)
        self.put(gg1)
        self.expect_drop("good-after-rekey/rekey-replays", "replay", 4)
        self.group(self.msdu("good-group-after"))
        self.expect_good("good-group-after", [self.ether(self.msdu("good-group-after"), b"\xff" * 6)])

    def amsdu_cases(self):
        l = self.l
        subs = [self.msdu("amsdu-one", 80), self.msdu("amsdu-two", 90)]
        body = b""
        for i, m in enumerate(subs):
            sub = l.sta + HOST + struct.pack(">H", len(m)) + m
            if i < len(subs) - 1:
                sub += b"\x00" * (-len(sub) % 4)
            body += sub
        hdr = self.header(l.sta, self.next_seq(), amsdu=True)
        self.put(self.seal(hdr, body, 0, self.next_pn(0)))
        self.expect_good("amsdu-one", [self.ether(subs[0])])
        self.expect_good("amsdu-two", [self.ether(subs[1])])
        # An ordinary MSDU whose LLC/SNAP header read as a subframe header points past some
        # filler at a subframe of the attacker's; its A-MSDU flag is set after sealing (the flag
        # is outside the MIC without SPP A-MSDU).
        inner = self.msdu("amsdu-flip", 80)
        filler = bytes(20)
        crafted = LLC_SNAP + b"\x00" * 4 + struct.pack(">H", len(filler)) + filler
        crafted += b"\x00" * (-len(crafted) % 4)
        crafted += l.sta + HOST + struct.pack(">H", len(inner)) + inner
        f = bytearray(self.seal(self.header(l.sta, self.next_seq()), crafted, 0, self.next_pn(0)))
        f[24] |= 0x80
        self.put(bytes(f))
        self.expect_drop("amsdu-flip", "amsdu", 1)

    def noise(self):
        hdr = bytearray(self.header(self.l.sta, self.next_seq(), protected=True))
        pn = self.next_pn(0)
        p = pn.to_bytes(6, "little")
        if self.ccmp:
            iv = bytes([p[0], p[1], 0, 0x20, p[2], p[3], p[4], p[5]])
        else:
            iv = bytes([p[1], (p[1] | 0x20) & 0x7F, p[0], 0x20, p[2], p[3], p[4], p[5]])
        self.put(bytes(hdr) + iv + bytes(self.rand.getrandbits(8) for _ in range(96)))

    def message3_again(self):
        """The rekey's message 3 with a fresh replay counter and its MIC."""
        k = self.l.msg3_of(1)
        return wc.eapol_with(k.raw, self.l.ptks[1].kck, replay=self.l.replay_max + 1)

    def group1_again(self):
        """Group message 1 with the group key in force, a fresh counter and its MIC."""
        l, ptk = self.l, self.l.ptks[1]
        if not self.ccmp:
            g = l.group1
            return wc.eapol_with(g.raw, ptk.kck, replay=l.replay_max + 2,
                                 data=wc.wpa_key_data(ptk.kek, g.iv, self.gtk))
        plain = b"".join(bytes([0xDD, len(b)]) + b for _, b in self.kdes)
        info = 2 | wc.KEY_INFO_ACK | wc.KEY_INFO_MIC | wc.KEY_INFO_SECURE | wc.KEY_INFO_ENCRYPTED
        return wc.eapol_with(l.msg3_of(1).raw, ptk.kck, replay=l.replay_max + 2, data=wc.wrap(ptk.kek, plain),
                             info=info)

    def write(self, path):
        """A pcap file of link type 105 (802.11), microsecond time stamps."""
        with open(path, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 105))
            for t, f in self.frames:
                us = int(round(t * 1e6))
                out.write(struct.pack("<IIII", us // 1000000, us % 1000000, len(f), len(f)) + f)


# ---- one row ----

def run(qxsim, chip, mode, air, inject=None):
    ap = "ssid=%s,security=%s,passphrase=%s,ptk_rekey=%d" % (
        SSID, "wpa-tkip" if mode == "wpa-tkip" else "wpa2-ccmp", PASSPHRASE, PTK_REKEY)
    if mode == "wpa2-ccmp-pmf":
        ap += ",pmf=2"
    if mode != "wpa-tkip":
        ap += ",ht=1"
    cmd = [qxsim, "connect", "--chip", chip, "--ssid", SSID, "--security", mode, "--passphrase", PASSPHRASE,
           "--ap", ap, "--frames", str(FRAMES), "--seconds", str(HOLD), "--seed", str(SEED), "--air-pcap", air,
           "--json"]
    if inject:
        cmd += ["--inject-pcap", inject, "--inject-at", str(INJECT_AT), "--inject-passes", "1"]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    for line in r.stdout.splitlines():
        if line.startswith('{"chip"'):
            return json.loads(line), r
    return None, r


def check_row(qxsim, chip, mode, work):
    tkip = mode == "wpa-tkip"
    problems = []
    learn_pcap = os.path.join(work, "%s-%s-learn.pcap" % (chip, mode))
    report, r = run(qxsim, chip, mode, learn_pcap)
    if report is None or not report["secured"]:
        return ["the learning run did not secure the link (exit %d): %s" % (r.returncode, r.stderr.strip()[-300:])]
    learned = Learned(learn_pcap, tkip)
    if len(learned.ptks) < 2 or len(learned.msg3) < 2 or (tkip and learned.group1 is None):
        return ["the learning run showed %d handshakes, not the first and a PTK rekey" % len(learned.ptks)]
    cap = Capture(learned, not tkip)
    cap.build()
    inject = os.path.join(work, "%s-%s-attack.pcap" % (chip, mode))
    cap.write(inject)
    air = os.path.join(work, "%s-%s-air.pcap" % (chip, mode))
    report, r = run(qxsim, chip, mode, air, inject)
    with open(os.path.join(work, "%s-%s-report.json" % (chip, mode)), "w") as out:
        out.write(r.stdout)
    if report is None:
        return ["the attack run gave no report (exit %d): %s" % (r.returncode, r.stderr.strip()[-300:])]
    seen = Learned(air, tkip)
    if seen.nonces[:1] != learned.nonces[:1]:
        problems.append("tooling: the attack run did not repeat the learned handshake (keys unknown)")
    elif seen.nonces[1:2] != learned.nonces[1:2]:
        problems.append("the attack run's PTK rekey was not the learned one (the link was stopped?): "
                        "part B's keys unknown")
    injected = [t for t, f in data_frames(air) if f[10:16] == learned.bssid and f[4:10] in (learned.sta, b"\xff" * 6)
                and HOST in f[16:22]]
    rekey_msg1 = [t for t, n in seen.msg1 if n == learned.nonces[1][0]]
    if injected and rekey_msg1 and seen.nonces[1:2] == learned.nonces[1:2]:
        start = injected[0]
        if not (start + cap.part_a_end < rekey_msg1[0] and seen.msg4_times[1:] and
                seen.msg4_times[1] < start + cap.part_b_start):
            problems.append("tooling: the PTK rekey did not fall between part A and part B")
    if report["frames_injected"] != len(cap.frames):
        problems.append("tooling: %d of %d frames injected" % (report["frames_injected"], len(cap.frames)))

    host = [bytes.fromhex(f["hex"]) for f in report["other_frames"]]
    for case, cause, _ in cap.attacks:
        frame_case = case.split("/")[0]
        marker = b"QXATK:" + frame_case.encode() + b":"
        if frame_case in cap.good:
            continue  # a replay of a good frame: counted below as a second copy
        if any(marker in h for h in host):
            problems.append("%s reached the host" % case)
    for case, ethers in cap.good.items():
        marker = b"QXATK:" + case.encode() + b":"
        got = [h for h in host if marker in h]
        if len(got) > len(ethers):
            problems.append("%s reached the host %d times (its replays got through)" % (case, len(got)))
        for e in ethers:
            if e not in got:
                problems.append("%s did not reach the host intact" % case)
    if report["duplicated"] != 0:
        problems.append("duplicated %d: a replayed frame of the access point reached the host" % report["duplicated"])
    least = {}
    for case, cause, n in cap.attacks:
        least[cause] = least.get(cause, 0) + n
    for cause, n in sorted(least.items()):
        if report["rx_dropped"][cause] < n:
            problems.append("rx_dropped %s %d, at least %d expected" % (cause, report["rx_dropped"][cause], n))
    reports_expected = 1 if tkip else 0
    if seen.mic_reports != reports_expected:
        problems.append("%d MIC failure reports, %d expected" % (seen.mic_reports, reports_expected))
    if not report["connected"] or report["media_disconnect"] != 1:
        problems.append("the link was stopped (connected %s, media_disconnect %d)" %
                        (report["connected"], report["media_disconnect"]))
    if report["leaked_bytes"] != 0 or report["threads_left"] != 0:
        problems.append("left behind %d bytes, %d threads" % (report["leaked_bytes"], report["threads_left"]))
    return problems


def main():
    qxsim = sys.argv[1]
    rows = [(c, m) for c in sys.argv[2:] or CHIPS for m in MODES] + ([] if sys.argv[2:] else OLDER_ROWS)
    failed = 0
    keep = os.environ.get("QX_KEEP")
    with (tempfile.TemporaryDirectory() if not keep else open(os.devnull)) as tmp, concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        work = keep or tmp
        futures = {pool.submit(check_row, qxsim, c, m, work): (c, m) for c, m in rows}
        results = {}
        for fut in concurrent.futures.as_completed(futures):
            try:
                results[futures[fut]] = fut.result()
            except Exception as e:  # a row the tooling could not run is a failure too
                results[futures[fut]] = ["tooling: %s: %s" % (type(e).__name__, e)]
        for c, m in rows:
            problems = results[(c, m)]
            print("%-5s %-14s %s" % (c, m, "ok" if not problems else "FAIL"))
            for p in problems:
                print("      - " + p)
            failed += bool(problems)
    print("%d of %d rows failed" % (failed, len(rows)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
