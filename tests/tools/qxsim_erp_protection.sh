#!/usr/bin/env bash
# qxsim connect to an 11g or 11n access point on channel 6 whose ERP element asks for
# protection (Use_Protection), with paced traffic, read back from the air capture:
#   - an older chip (C3E4) on an 11g network: once the first beacon after the link came up has
#     been taken in, every OFDM data try of the station (to DS) follows a CTS-to-self right
#     before it: a CTS whose receiver is the station's own address, sent at CCK 1 Mb/s (the
#     protection rate on 2.4 GHz while the lowest transmit rate is a CCK one), no RTS before it,
#     with a duration covering SIFS + the data + SIFS + the ACK. It starts within two beacon
#     intervals of the first data frame;
#   - the same network without the bit: no CTS and no RTS at all;
#   - at an SNR where the link sends CCK rows as well: no CCK data try follows a CTS-to-self
#     (the CCK class is never protected by the ERP element; a rate-adaptation protection probe
#     may still send RTS/CTS before it), while the OFDM tries after the start still do;
#   - an HT chip (E1A4) on an 11n network: the ERP element alone (HT protection mode 0 in the
#     HT operation) protects HT data tries too, as does HT protection mode 3 (non-HT mixed):
#     once protection starts every HT data try follows an RTS from the station to the access
#     point and the access point's CTS back (or a CTS-to-self), the station's protection frame
#     at a basic rate of the BSS (1, 2, 5.5 or 11 Mb/s: the stations the ERP element protects
#     decode only those) from the first beacon after the association on (before it, link
#     up's HT protection guards at its own rate).
#
# Usage: qxsim_erp_protection.sh QXSIM
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# ---- refused options (exit status 2) ----
refused() {  # expected text, then the --ap value
    local want="$1" err status
    err=$("$qxsim" connect --chip C3E4 --ssid lab --security open --ap "$2" 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 2 ] && grep -qF -- "$want" <<<"$err"
}
check "an ERP value out of range is refused" refused "key 'erp'" "ssid=lab,erp=8"
check "an ERP element on 5 GHz is refused" refused "key 'erp'" "ssid=lab,channel=36,erp=protect"
check "an HT protection mode without HT is refused" refused "key 'ht_protect'" "ssid=lab,ht_protect=3"

if ! tshark_present; then
    unchecked "the air (tshark absent)"
    finish
fi

# run NAME CHIP AP SECONDS [more options]: connects with traffic and writes NAME.air, the
# capture's frames (beacons and probe requests left out) as tab-separated fields.
run() {
    local name="$1" chip="$2" ap="$3" seconds="$4"
    shift 4
    "$qxsim" connect --chip "$chip" --ssid lab --security open --ap "$ap" --pps 50 --seconds "$seconds" \
        --air-pcap "$dir/$name.pcap" "$@" >"$dir/$name.out" 2>"$dir/$name.err"
    check "$name: the connection runs clean" test "$?" = 0
    tshark -r "$dir/$name.pcap" -Y 'wlan.fc.type_subtype != 8 && wlan.fc.type_subtype != 4' -T fields \
        -e frame.time_epoch -e wlan.fc.type_subtype -e wlan.fc.tods -e wlan.ra -e wlan.ta -e wlan.duration \
        -e wlan_radio.data_rate -e radiotap.mcs.index -e frame.len -e radiotap.length \
        >"$dir/$name.air" 2>/dev/null
    check "$name: tshark reads the capture" test -s "$dir/$name.air"
    tshark -r "$dir/$name.pcap" -Y 'wlan.fc.type_subtype == 8' -T fields -e wlan.erp_info.use_protection \
        -c 1 >"$dir/$name.erp" 2>/dev/null
}

# analyse NAME CASE: the checks of one case on NAME.air.
analyse() {
    python3 - "$1" "$2" "$dir/$1.air" "$dir/$1.erp" <<'PY'
import math, sys

name, case, air_path, erp_path = sys.argv[1:5]
failures = []
def check(what, ok):
    if not ok:
        failures.append(what)
        print(f"FAILED: {name}: {what}")

CTS, RTS, DATA, QOS_DATA = 0x1C, 0x1B, 0x20, 0x28
SIFS_US = 10                      # 2.4 GHz
ACK_BYTES = 10                    # as the capture carries frames: without the FCS
CCK_MBPS = {1.0, 2.0, 5.5, 11.0}
frames = []
for line in open(air_path):
    f = line.rstrip("\n").split("\t")
    if len(f) < 10 or not f[1]:
        continue
    frames.append({"t": float(f[0]), "type": int(f[1], 16), "tods": f[2] in ("1", "True"), "ra": f[3],
                   "ta": f[4], "duration": int(f[5] or 0), "rate": float(f[6]) if f[6] else None,
                   "mcs": f[7], "length": int(f[8]) - int(f[9])})
data = [i for i, f in enumerate(frames) if f["type"] in (DATA, QOS_DATA) and f["tods"]]
check("the station sent data frames to the distribution system", len(data) > 20)
if not data:
    sys.exit(1)
station = frames[data[0]]["ta"]
ap = frames[data[0]]["ra"]

def ofdm_us(mbps, length):
    # 802.11 OFDM PPDU: 20 us preamble and SIGNAL, 4 us symbols of 4 x rate data bits carrying
    # the 16 service bits, the frame and 6 tail bits.
    return 20 + 4 * math.ceil((16 + 8 * length + 6) / (4 * mbps))

def is_cts_to_self(i):
    # A CTS to the station right before frame i that no RTS of the station asked for.
    if i < 1 or frames[i - 1]["type"] != CTS or frames[i - 1]["ra"] != station:
        return False
    return not (i >= 2 and frames[i - 2]["type"] == RTS and frames[i - 2]["ta"] == station)

def is_rts_cts(i):
    return (i >= 2 and frames[i - 1]["type"] == CTS and frames[i - 1]["ra"] == station and
            frames[i - 2]["type"] == RTS and frames[i - 2]["ta"] == station and frames[i - 2]["ra"] == ap)

erp = open(erp_path).read().split()
ofdm = [i for i in data if not frames[i]["mcs"] and frames[i]["rate"] not in CCK_MBPS and frames[i]["rate"]]
cck = [i for i in data if not frames[i]["mcs"] and frames[i]["rate"] in CCK_MBPS]
ht = [i for i in data if frames[i]["mcs"]]
guarded = [i for i in data if is_cts_to_self(i)]
start = guarded[0] if guarded else None

if case in ("protect", "cck"):
    check(f"the beacons carry Use_Protection ({erp})", erp[:1] in (["1"], ["True"]))
    check("a CTS-to-self goes before OFDM data", start is not None)
    if start is not None:
        first = frames[data[0]]["t"]
        check(f"protection starts within two beacon intervals of the first data frame "
              f"({frames[start]['t'] - first:.3f} s)", frames[start]["t"] - first <= 2 * 0.1024)
        late = [i for i in ofdm if i >= start]
        check(f"OFDM tries after the start ({len(late)})", len(late) > 10)
        bare = [round(frames[i]["t"], 4) for i in late if not is_cts_to_self(i)]
        if case == "protect":
            check(f"every OFDM try after the start follows a CTS-to-self (not: {bare[:5]})", not bare)
            rts = [f for f in frames if f["type"] == RTS]
            check(f"no RTS goes on this link ({len(rts)})", not rts)
        else:
            # A rate-adaptation protection probe may put RTS/CTS before tries instead.
            other = [i for i in late if not is_cts_to_self(i) and not is_rts_cts(i)]
            check(f"every OFDM try after the start follows a CTS-to-self or an RTS/CTS (not: {other[:5]})",
                  not other)
        wrong_rate, short, long_ = [], [], []
        for i in late:
            if not is_cts_to_self(i):
                continue
            cts, d = frames[i - 1], frames[i]
            if cts["rate"] != 1.0:
                wrong_rate.append((round(cts["t"], 4), cts["rate"]))
            need = SIFS_US + ofdm_us(d["rate"], d["length"]) + SIFS_US + ofdm_us(6, ACK_BYTES)
            if cts["duration"] < need:
                short.append((round(cts["t"], 4), cts["duration"], need))
            # ERP-OFDM adds a 6 us signal extension to each PPDU: no more than those two.
            if cts["duration"] > need + 12:
                long_.append((round(cts["t"], 4), cts["duration"], need))
        check(f"each CTS-to-self goes at CCK 1 Mb/s ({wrong_rate[:3]})", not wrong_rate)
        check(f"each CTS-to-self covers SIFS + data + SIFS + ACK ({short[:3]})", not short)
        check(f"no CTS-to-self reserves much beyond that ({long_[:3]})", not long_)
    if case == "cck":
        check(f"the link sends CCK data tries ({len(cck)})", len(cck) > 10)
        guarded_cck = [round(frames[i]["t"], 4) for i in cck if is_cts_to_self(i)]
        check(f"no CCK data try follows a CTS-to-self ({guarded_cck[:5]})", not guarded_cck)

if case == "clear":
    check(f"the beacons carry no Use_Protection ({erp})", erp[:1] in (["0"], ["False"]))
    check(f"OFDM data tries ({len(ofdm)})", len(ofdm) > 20)
    guards = [f for f in frames if f["type"] in (CTS, RTS)]
    check(f"no CTS or RTS goes on the air ({len(guards)})", not guards)

BASIC_MBPS = {1.0, 2.0, 5.5, 11.0}   # the access point's basic rates (its 2.4 GHz default)

def guard_of(i):
    # The station's protection frame before data try i: its RTS, or its CTS-to-self.
    if is_rts_cts(i):
        return frames[i - 2]
    return frames[i - 1] if is_cts_to_self(i) else None

if case in ("ht_erp_only", "ht_mixed"):
    if case == "ht_erp_only":
        check(f"the beacons carry Use_Protection ({erp})", erp[:1] in (["1"], ["True"]))
    check(f"HT data tries ({len(ht)})", len(ht) > 20)
    protected = [i for i in ht if guard_of(i)]
    check("an RTS/CTS or a CTS-to-self goes before HT data", bool(protected))
    if protected:
        late = [i for i in ht if i >= protected[0]]
        check(f"HT tries after the start ({len(late)})", len(late) > 10)
        bare = [round(frames[i]["t"], 4) for i in late if not guard_of(i)]
        check(f"every HT try after the first protected one is protected (not: {bare[:5]})", not bare)
        # The ERP element is followed from the BSS's beacons: until the first one after the
        # association is heard, link up's HT protection guards at its own (OFDM) rate.
        basic = [i for i in late if (guard_of(i) or {}).get("rate") in BASIC_MBPS]
        check("a protection frame goes at a basic rate of the BSS", bool(basic))
        if basic:
            waited = frames[basic[0]]["t"] - frames[late[0]]["t"]
            check(f"ERP protection within two beacon intervals of the first protected try ({waited:.3f} s)",
                  waited <= 0.2)
            odd = [(round(g["t"], 4), g["type"], g["rate"]) for g in map(guard_of, late[late.index(basic[0]):])
                   if g and g["rate"] not in BASIC_MBPS]
            check(f"from then on each protection frame goes at a basic rate of the BSS ({odd[:3]})", not odd)
sys.exit(1 if failures else 0)
PY
}

run c3e4_protect C3E4 ssid=lab,channel=6,erp=protect 4
check "C3E4, ERP protection: OFDM frames follow a CTS-to-self" analyse c3e4_protect protect
run c3e4_clear C3E4 ssid=lab,channel=6,erp=0 3
check "C3E4, no ERP protection: no CTS" analyse c3e4_clear clear
run c3e4_cck C3E4 ssid=lab,channel=6,erp=protect 6 --snr-profile 0:12
check "C3E4, ERP protection at 12 dB: CCK frames unprotected" analyse c3e4_cck cck
run e1a4_erp E1A4 ssid=lab,channel=6,ht=1,erp=protect 3
check "E1A4, ERP protection only: HT frames protected at a basic rate" analyse e1a4_erp ht_erp_only
run e1a4_mixed E1A4 ssid=lab,channel=6,ht=1,erp=protect,ht_protect=3 3
check "E1A4, HT protection mode 3: HT frames protected at a basic rate" analyse e1a4_mixed ht_mixed

finish
