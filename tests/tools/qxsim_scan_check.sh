#!/usr/bin/env bash
# qxsim scan end to end: the BSSs it lists are those of the access points on the air whose
# channels the chip's scan reaches, each with what tshark reads from that access point's
# beacons in the air capture (BSSID, SSID, DS channel, RSN and WPA suites); the hidden access
# point is marked, and a connect scan naming it learns its SSID from the directed probe
# response while the mark stays; a real capture played on the air adds its access point;
# refused --ap options name the key and never repeat the passphrase; a sweep of schedule seeds
# scans alike.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT
testdata="${QX_TESTDATA_DIR:-$(dirname "$0")/../../../shared/testdata}"

# ---- --ap refused before anything runs (exit status 2, the key named) ----
refused() {  # expected text, then the --ap value
    local want="$1" err
    err=$("$qxsim" scan --chip C3D1 --ap "$2" 2>&1 >/dev/null)
    local status=$?
    [ "$status" -eq 2 ] && grep -qF -- "$want" <<<"$err"
}
check "an unknown key is named" refused "unknown key 'colour'" "ssid=lab,colour=red"
check "a bad channel is named" refused "key 'channel'" "ssid=lab,channel=15"
check "VHT at 2.4 GHz is refused" refused "key 'vht'" "ssid=lab,channel=6,vht=1"
check "a key given twice is named" refused "key 'ssid' given twice" "ssid=a,ssid=b"
err=$("$qxsim" scan --chip C3D1 --ap ssid=a,bssid=02:00:00:00:00:01 --ap ssid=b,bssid=02:00:00:00:00:01 2>&1)
check "two access points with one BSSID are refused" grep -qF -- "--ap 2: key 'bssid'" <<<"$err"
err=$("$qxsim" scan --chip C3D1 --ap "security=wpa2-ccmp,passphrase=Sh0rt" 2>&1)
check "a short passphrase is refused" grep -qF "key 'passphrase'" <<<"$err"
check "the refused passphrase is not repeated" bash -c '! grep -qF Sh0rt' <<<"$err"
err=$("$qxsim" scan --chip C3D1 --ap "security=wpa2-ccmp,passphrase=Secret,Leaked=yes" 2>&1)
check "a passphrase cut at a comma is not repeated" bash -c '! grep -qE "Secret|Leaked"' <<<"$err"
"$qxsim" scan --chip NOPE >/dev/null 2>&1
check "an unknown chip is refused" test $? -eq 2

# ---- the listed BSSs against the beacons tshark reads from the air capture ----
# Prints one line per BSSID: bssid;ssid;channel;rsn pairwise;rsn akm;rsn group;wpa pairwise;wpa
# AKM selectors;wpa group;privacy bit (suite types comma-separated).
beacon_fields() {
    tshark -r "$1" -Y 'wlan.fc.type_subtype == 8' -T fields -E separator=';' -e wlan.bssid -e wlan.ssid \
        -e wlan.ds.current_channel -e wlan.rsn.pcs.type -e wlan.rsn.akms.type -e wlan.rsn.gcs.type \
        -e wlan.wfa.ie.wpa.ucs.type -e wlan.wfa.ie.wpa.akms -e wlan.wfa.ie.wpa.mcs.type \
        -e wlan.fixed.capabilities.privacy 2>/dev/null | sort -u
}

# Compares each BSS of the scan's JSON with the beacons of its BSSID.
compare() {  # json file, beacon fields file
    python3 - "$1" "$2" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
bsses = [r for r in rows if "bssid" in r]
summary = next(r for r in rows if "scan_virtual_seconds" in r)
def types(text, low_byte=False):
    if not text:
        return []
    return sorted(int(v) & 0xFF if low_byte else int(v) for v in text.split(","))
def ssid_hex(text):
    # tshark gives the SSID's bytes in hex (some versions as text); a hidden one is missing.
    if text == "<MISSING>":
        return ""
    try:
        return bytes.fromhex(text.replace(":", "")).hex()
    except ValueError:
        return text.encode().hex()
beacons = {}
for line in open(sys.argv[2]):
    f = line.rstrip("\n").split(";")
    beacons[f[0]] = {"ssid_hex": ssid_hex(f[1]), "channel": int(f[2]), "privacy": f[9] in ("1", "True"),
                     "rsn_pairwise": types(f[3]), "rsn_akm": types(f[4]), "rsn_group": f[5],
                     "wpa_pairwise": types(f[6]), "wpa_akm": types(f[7], True), "wpa_group": f[8]}
bad = 0
def fail(text):
    global bad
    print("  " + text)
    bad += 1
for b in bsses:
    want = beacons.get(b["bssid"])
    if want is None:
        fail("%s is not on the air" % b["bssid"])
        continue
    if not b["hidden"] and b["ssid_hex"] != want["ssid_hex"]:
        fail("%s: ssid %s, the beacon says %s" % (b["bssid"], b["ssid_hex"], want["ssid_hex"]))
    if b["channel"] != want["channel"]:
        fail("%s: channel %d, the beacon says %d" % (b["bssid"], b["channel"], want["channel"]))
    for key in ("rsn_pairwise", "rsn_akm", "wpa_pairwise", "wpa_akm"):
        if sorted(b[key]) != want[key]:
            fail("%s: %s %s, the beacon says %s" % (b["bssid"], key, b[key], want[key]))
    group = want["rsn_group"] or want["wpa_group"]
    if str(b["group_cipher"]) != (group or "None"):
        fail("%s: group cipher %s, the beacon says %s" % (b["bssid"], b["group_cipher"], group))
    if b["privacy"] != want["privacy"]:
        fail("%s: privacy %s, the beacon says %s" % (b["bssid"], b["privacy"], want["privacy"]))
if summary["bss_count"] != len(bsses):
    fail("bss_count %d, %d listed" % (summary["bss_count"], len(bsses)))
sys.exit(1 if bad else 0)
PY
}

# What a JSON line of the BSS with this SSID (hex) or BSSID says about a field.
field_of() {  # json file, bssid, field
    python3 -c '
import json, sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    if r.get("bssid") == sys.argv[2]:
        print(json.dumps(r[sys.argv[3]]))' "$1" "$2" "$3"
}
summary_of() {  # json file, field
    python3 -c '
import json, sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    if "scan_virtual_seconds" in r:
        print(r[sys.argv[2]])' "$1" "$2"
}

open_ap=02:51:00:00:00:01
hidden_ap=02:51:00:00:00:02
band5_ap=02:51:00:00:00:03
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# A dual-band chip (its list: 1-13, 36-64, 100-140) and a 2.4 GHz-only one (1-13).
"$qxsim" scan --chip D6BC --json --air-pcap "$dir/dual.pcap" >"$dir/dual.json"
check "the dual-band scan succeeds" test $? -eq 0
cat "$dir/dual.json"
"$qxsim" scan --chip C3D1 --json --air-pcap "$dir/low.pcap" >"$dir/low.json"
check "the 2.4 GHz scan succeeds" test $? -eq 0
cat "$dir/low.json"

check "the dual-band chip lists the three access points" \
    test "$(grep -c '"bssid"' "$dir/dual.json")" -eq 3
check "the 2.4 GHz chip lists the two of channels 1 and 6" \
    test "$(grep -c '"bssid"' "$dir/low.json")" -eq 2
check "the 2.4 GHz chip does not list channel 36" test -z "$(field_of "$dir/low.json" $band5_ap channel)"
check "the hidden access point is marked" test "$(field_of "$dir/dual.json" $hidden_ap hidden)" = true
others="$(field_of "$dir/dual.json" $open_ap hidden),$(field_of "$dir/dual.json" $band5_ap hidden)"
check "the others are not" test "$others" = false,false
check "the WPS access point is marked" test "$(field_of "$dir/dual.json" $band5_ap wps)" = true
check "the open one offers no WPS" test "$(field_of "$dir/dual.json" $open_ap wps)" = false
check "the stronger access point reads stronger" \
    test "$(field_of "$dir/dual.json" $open_ap rssi)" -gt "$(field_of "$dir/dual.json" $hidden_ap rssi)"
# Every channel of the list once, and the hidden access point's channel once more (its
# re-probe by name), when the re-probe applies.
dwells=$(python3 -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
hidden = sum(1 for r in rows if r.get("hidden"))
listed = next(len(r["channel_list"]) for r in rows if "channel_list" in r)
print(listed, listed + hidden)' "$dir/dual.json")
scanned=$(summary_of "$dir/dual.json" channels_scanned)
check "every channel of the list is scanned ($scanned; list and re-probes: $dwells)" \
    test "$scanned" -eq "${dwells% *}" -o "$scanned" -eq "${dwells#* }"
seconds=$(summary_of "$dir/dual.json" scan_virtual_seconds)
check "the scan takes virtual time ($seconds s)" python3 -c "import sys; sys.exit(not float(sys.argv[1]) > 0)" "$seconds"

if tshark_present; then
    beacon_fields "$dir/dual.pcap" >"$dir/dual.beacons"
    beacon_fields "$dir/low.pcap" >"$dir/low.beacons"
    cat "$dir/dual.beacons"
    check "the dual-band listing matches the beacons" compare "$dir/dual.json" "$dir/dual.beacons"
    check "the 2.4 GHz listing matches the beacons" compare "$dir/low.json" "$dir/low.beacons"
    probes=$(tshark -r "$dir/dual.pcap" -Y 'wlan.fc.type_subtype == 4' 2>/dev/null | wc -l)
    check "probe_requests counts the probe requests on the air ($probes)" \
        test "$(summary_of "$dir/dual.json" probe_requests)" -eq "$probes"
    check "the active scan sends probe requests" test "$probes" -gt 0
    band_52_64='radiotap.channel.freq >= 5260 && radiotap.channel.freq <= 5320'
    dfs=$(tshark -r "$dir/dual.pcap" -Y "wlan.fc.type_subtype == 4 && $band_52_64" 2>/dev/null | wc -l)
    check "channels 52-64 carry no probe request ($dfs)" test "$dfs" -eq 0
    whole='!_ws.malformed && !(_ws.expert.severity >= "error")'
    clean=$(tshark -r "$dir/dual.pcap" -Y "wlan.fc.type_subtype == 4 && $whole" 2>/dev/null | wc -l)
    check "tshark reads every probe request whole" test "$clean" -eq "$probes"
else
    unchecked "the listings against the beacons (tshark absent)"
fi

# ---- a connect scan naming the hidden access point ----
# Its beacons come every 20 ms, so that the connect scan's 30 ms dwells hear them (and mark it
# hidden) around its answer to the directed probe.
"$qxsim" scan --chip C3D1 --json --ssid qx-lab-hidden --ap ssid=qx-lab-open,channel=1 \
    --ap ssid=qx-lab-hidden,channel=6,security=wpa2-ccmp,hidden=1,beacon_ms=20 >"$dir/connect.json"
check "the connect scan succeeds" test $? -eq 0
cat "$dir/connect.json"
# The driver learns the SSID from the probe response, but the BSSID list reports a hidden
# network without it unless the registry's ShowHiddenSSID asks (off by default).
check "the hidden access point is listed without its SSID" \
    test "$(field_of "$dir/connect.json" $hidden_ap ssid_hex)" = '""'
check "and the hidden mark stays" test "$(field_of "$dir/connect.json" $hidden_ap hidden)" = true

# ---- text output: a row per BSS with its security and hidden mark ----
out=$("$qxsim" scan --chip C3D1 --ap ssid=lab-wpa,channel=11,security=wpa-tkip --ap ssid=lab-wep,channel=3,security=wep \
    --ap ssid=lab-zeroed,channel=9,hidden=zeroed)
check "the text scan succeeds" test $? -eq 0
echo "$out"
check "a WPA-PSK TKIP row" grep -qE '^02:51:00:00:00:01 +11 +-?[0-9]+ +no +WPA-PSK TKIP +lab-wpa$' <<<"$out"
check "a WEP row" grep -qE '^02:51:00:00:00:02 +3 +-?[0-9]+ +no +WEP +lab-wep$' <<<"$out"
check "a zeroed SSID is marked hidden" grep -qE '^02:51:00:00:00:03 +9 +-?[0-9]+ +yes +open ' <<<"$out"

# ---- a sweep of schedule seeds: every interleaving scans to its end ----
out=$("$qxsim" explore --verb scan --chip C3D1 --seeds 1..4 --jobs 2 --ap ssid=qx-lab-open,channel=1 \
    --ap ssid=qx-lab-psk,channel=6,security=wpa2-ccmp,passphrase=Secret-Wombat)
check "explore sweeps the scan and no seed fails" test $? -eq 0
echo "$out"
check "the sweep names no failing seed" bash -c '! grep -q "first failing seed" <<<"$1"' _ "$out"
check "the sweep shows the command without the passphrase" bash -c '! grep -q Wombat <<<"$1"' _ "$out"
check "the sweep shows the command" grep -qF 'passphrase=***' <<<"$out"

# ---- a real capture's access point added to the air ----
capture="$testdata/wpa2-psk-linksys.cap"
if [ -r "$capture" ]; then
    "$qxsim" scan --chip C3D1 --json --ap ssid=lab,channel=6 --inject-pcap "$capture" >"$dir/real.json"
    check "the scan with a played capture succeeds" test $? -eq 0
    cat "$dir/real.json"
    real() { field_of "$dir/real.json" 00:0b:86:c2:a4:85 "$1"; }  # the capture's access point
    check "the capture's access point is listed" test "$(real ssid)" = '"linksys"'
    check "on the channel of its beacons" test "$(real channel)" = 1
    check "with WPA2-PSK CCMP" test "$(real rsn_pairwise),$(real rsn_akm),$(real group_cipher)" = "[4],[2],4"
    check "beside the scripted one" test "$(field_of "$dir/real.json" $open_ap ssid)" = '"lab"'
else
    unchecked "--inject-pcap of a real capture (none at $capture)"
fi

finish
