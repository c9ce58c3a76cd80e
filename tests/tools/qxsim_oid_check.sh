#!/usr/bin/env bash
# qxsim oid end to end: a script of requests made through NDIS's request handlers answers the
# BSSID list as tshark decodes the beacons on the air (BSSID, SSID, DS channel, elements), and,
# connected by OIDs alone, the BSSID, SSID, RSSI and association information whose request and
# response elements are byte-equal to the association frames in the air capture; a peer gone
# silent stays listed for the retention time and then drops, also when the low 32 bits of the
# system time wrap between; malformed scripts are refused by line before anything runs.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# ---- scripts refused before anything runs (exit status 2, the line named) ----
refused() {  # expected text, then the script text
    local want="$1" err status
    err=$(printf '%b' "$2" | "$qxsim" oid --chip C3D1 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 2 ] && grep -qF -- "$want" <<<"$err"
}
check "an unknown request is refused with its line" refused "line 2: unknown request" "query OID_802_11_SSID\nfly away\n"
check "an unknown OID is refused" refused "line 1: unknown OID 'OID_NOPE'" "query OID_NOPE\n"
check "an SSID of 33 bytes is refused" refused "line 3: an SSID has at most 32 bytes" \
    "# c\n\nset OID_802_11_SSID ssid:$(printf 'x%.0s' {1..33})\n"
check "a short WEP key is refused" refused "line 1: a WEP key" "set OID_802_11_ADD_WEP wep:0:1234\n"
check "an odd hex value is refused" refused "line 1: hex takes whole bytes" "set 0x0D010102 hex:123\n"
check "a query buffer past 1 MiB is refused" refused "line 1: query takes OID [LEN]" "query OID_802_11_SSID 2000000\n"
check "a control character is refused" refused "line 1: a control character" "query OID_802_11_SSID\x01\n"
check "a wait past a day is refused" refused "line 1: wait takes" "wait 86401\n"
"$qxsim" oid --chip NOPE </dev/null >/dev/null 2>&1
check "an unknown chip is refused" test $? -eq 2

# The JSON line of a script line, and one field of it.
line_of() {  # json file, script line number
    python3 -c '
import json, sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    if r.get("line") == int(sys.argv[2]):
        print(json.dumps(r))' "$1" "$2"
}
field() {  # json file, script line, python expression over r
    python3 -c '
import json, sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    if r.get("line") == int(sys.argv[2]):
        print(eval(sys.argv[3]))' "$1" "$2" "$3"
}

# Raw 802.11 frames of a radiotap capture by frame number (1-based), for comparing bytes.
frames_py='
import struct, sys
def frames(path):
    data = open(path, "rb").read()
    at, out = 24, []
    while at + 16 <= len(data):
        incl = struct.unpack_from("<I", data, at + 8)[0]
        rec = data[at + 16: at + 16 + incl]
        rt = struct.unpack_from("<H", rec, 2)[0]
        out.append(rec[rt:])
        at += 16 + incl
    return out
'

ap_a=02:51:00:00:00:01
ap_b=02:51:00:00:00:02

# ---- the BSSID list against the beacons on the air ----
cat >"$dir/list.script" <<'EOF'
# a list scan, time for it, then the list
set OID_802_11_BSSID_LIST_SCAN hex:
wait 4
query OID_802_11_BSSID_LIST
EOF
"$qxsim" oid --chip D6BC --json --air-pcap "$dir/list.pcap" --script "$dir/list.script" \
    --ap ssid=qx-oid-a,channel=1,rssi=-45 \
    --ap ssid=qx-oid-b,channel=36,security=wpa2-ccmp,passphrase=Secret-Wombat,vht=1,bw=80,rssi=-60 \
    >"$dir/list.json"
check "the list script runs" test $? -eq 0
cat "$dir/list.json"
check "the scan request succeeds" test "$(field "$dir/list.json" 2 'r["status_name"]')" = NDIS_STATUS_SUCCESS
check "the list query succeeds" test "$(field "$dir/list.json" 4 'r["status_name"]')" = NDIS_STATUS_SUCCESS
check "the list holds both access points" \
    test "$(field "$dir/list.json" 4 'sorted(b["bssid"] for b in r["decoded"])')" = "['$ap_a', '$ap_b']"
tshark -r "$dir/list.pcap" -Y 'wlan.fc.type_subtype == 8 || wlan.fc.type_subtype == 5' -T fields -E separator=';' \
    -e frame.number -e wlan.bssid -e wlan.ssid -e wlan.ds.current_channel -e wlan.fc.type_subtype \
    2>/dev/null >"$dir/list.beacons"
check "tshark decodes beacons" test -s "$dir/list.beacons"
compare_list() {  # json, beacons, pcap
    python3 - "$1" "$2" "$3" <<PY
$frames_py
import json
rows = [json.loads(l) for l in open(sys.argv[1])]
items = next(r for r in rows if r.get("line") == 4)["decoded"]
raw = frames(sys.argv[3])
seen = {}
for line in open(sys.argv[2]):
    number, bssid, ssid, channel, subtype = line.rstrip("\n").split(";")
    frame = raw[int(number) - 1]
    try:
        ssid_hex = bytes.fromhex(ssid.replace(":", "")).hex()
    except ValueError:
        ssid_hex = ssid.encode().hex()
    # The elements after the header (24 bytes) and the fixed fields (12); the item carries the
    # SSID in its own field and the elements from the one after the SSID element.
    body = frame[36:]
    if body and body[0] == 0:
        body = body[2 + body[1]:]
    seen.setdefault(bssid, []).append((ssid_hex, int(channel), body.hex()))
bad = 0
for item in items:
    frames_of = seen.get(item["bssid"], [])
    if not frames_of:
        print("  %s is not on the air" % item["bssid"]); bad += 1; continue
    if item["ssid_hex"] not in {f[0] for f in frames_of}:
        print("  %s: ssid %s" % (item["bssid"], item["ssid_hex"])); bad += 1
    if item["channel"] not in {f[1] for f in frames_of}:
        print("  %s: channel %d (DSConfig %d kHz)" % (item["bssid"], item["channel"], item["ds_config_khz"])); bad += 1
    if item["ies"][24:] not in {f[2] for f in frames_of}:
        print("  %s: elements %s match no beacon or probe response" % (item["bssid"], item["ies"][24:])); bad += 1
sys.exit(1 if bad else 0)
PY
}
check "every listed BSS is as its frames on the air say (BSSID, SSID, channel, elements)" \
    compare_list "$dir/list.json" "$dir/list.beacons" "$dir/list.pcap"
check "the stronger access point reads stronger" \
    python3 -c 'import sys; sys.exit(not int(sys.argv[1]) > int(sys.argv[2]))' \
    "$(field "$dir/list.json" 4 "[b['rssi'] for b in r['decoded'] if b['bssid'] == '$ap_a'][0]")" \
    "$(field "$dir/list.json" 4 "[b['rssi'] for b in r['decoded'] if b['bssid'] == '$ap_b'][0]")"
check "the privacy of the WPA2 access point is listed" \
    test "$(field "$dir/list.json" 4 "[b['privacy'] for b in r['decoded'] if b['bssid'] == '$ap_b'][0]")" = 1

# ---- connected by OIDs alone: BSSID, SSID, RSSI and association information ----
cat >"$dir/connect.script" <<'EOF'
set OID_802_11_INFRASTRUCTURE_MODE u32:1
set OID_802_11_AUTHENTICATION_MODE u32:0
set OID_802_11_ENCRYPTION_STATUS u32:1
set OID_802_11_BSSID_LIST_SCAN hex:
wait 4
set OID_802_11_SSID ssid:qx-oid-a
wait 3
query OID_802_11_BSSID
query OID_802_11_SSID
query OID_802_11_RSSI
query OID_802_11_ASSOCIATION_INFORMATION
query OID_802_11_BSSID_LIST
EOF
"$qxsim" oid --chip C3D1 --json --air-pcap "$dir/connect.pcap" --script "$dir/connect.script" \
    --ap ssid=qx-oid-a,channel=6,rssi=-50 >"$dir/connect.json"
check "the connect script runs" test $? -eq 0
cat "$dir/connect.json"
for n in 1 2 3 4 6; do
    check "set on line $n succeeds" test "$(field "$dir/connect.json" $n 'r["status_name"]')" = NDIS_STATUS_SUCCESS
done
check "the BSSID is the access point's" test "$(field "$dir/connect.json" 8 'r["decoded"]["bssid"]')" = $ap_a
check "the SSID is the one asked for" test "$(field "$dir/connect.json" 9 'r["decoded"]["ssid"]')" = qx-oid-a
# The simulated receiver reports levels without the board's calibration, which the driver
# then applies: compare with what the same driver lists for the access point.
listed_rssi=$(field "$dir/connect.json" 12 "[b['rssi'] for b in r['decoded'] if b['bssid'] == '$ap_a'][0]")
check "the RSSI is the access point's signal as the BSSID list reports it (within 3 dB)" \
    test "$(field "$dir/connect.json" 10 "abs(r['decoded']['rssi'] - ($listed_rssi)) <= 3")" = True
compare_assoc() {  # json, pcap
    python3 - "$1" "$2" <<PY
$frames_py
import json, subprocess
rows = [json.loads(l) for l in open(sys.argv[1])]
info = next(r for r in rows if r.get("line") == 11)["decoded"]
raw = frames(sys.argv[2])
def numbers(subtype):
    out = subprocess.run(["tshark", "-r", sys.argv[2], "-Y", "wlan.fc.type_subtype == %d" % subtype, "-T", "fields",
                          "-e", "frame.number"], capture_output=True, text=True).stdout.split()
    return [int(n) for n in out]
# The driver keeps, of its association request, the elements an operating system's
# supplicant needs (SSID, rates, the security element, client extensions): each is on the air
# byte for byte in the request it sent. As response elements it reports the access point's
# elements as its beacon or probe response carried them.
def elements(body):
    out, at = [], 0
    while at + 2 <= len(body):
        out.append(body[at:at + 2 + body[at + 1]].hex()); at += 2 + body[at + 1]
    return out
sent = elements(raw[numbers(0)[-1] - 1][24 + 4:])
# (The SSID is kept in its own field, so the elements start after it.)
announced = {"".join(e for e in elements(raw[n - 1][24 + 12:]) if not e.startswith("00"))
             for n in numbers(8) + numbers(5)}
bad = 0
kept = elements(bytes.fromhex(info["request_ies"]))
if not kept or any(e not in sent for e in kept):
    print("  request elements %s, the air %s" % (kept, sent)); bad += 1
if info["response_ies"] not in announced:
    print("  response elements %s are not those the access point announced" % info["response_ies"]); bad += 1
if info["status_code"] != 0 or info["association_id"] & 0x3FFF == 0:
    print("  status %d, AID %d" % (info["status_code"], info["association_id"])); bad += 1
sys.exit(1 if bad else 0)
PY
}
check "the association information's elements are those on the air (sent, and announced by the access point)" compare_assoc "$dir/connect.json" "$dir/connect.pcap"

# ---- a peer gone silent: listed for the retention time (200 s), across a wrap of the low 32
# bits of the system time (every 429.4967296 s), then dropped ----
# Connected to the second access point, the list is answered (and saved); that access point
# goes silent and the station disassociates, which takes it out of the scan table. The list
# answered 170 s later still holds it, after the low 32 bits of the system time wrapped; 60 s
# after that (230 s old) it is gone, the other access point still there.
echo "BssidRepositTime = 200" >"$dir/retention.reg"
cat >"$dir/silent.script" <<'EOF'
set OID_802_11_INFRASTRUCTURE_MODE u32:1
set OID_802_11_AUTHENTICATION_MODE u32:0
set OID_802_11_ENCRYPTION_STATUS u32:1
set OID_802_11_BSSID_LIST_SCAN hex:
wait 4
set OID_802_11_SSID ssid:qx-silent
wait 4
wait 110
query OID_802_11_BSSID_LIST
ap 2 off
set OID_802_11_DISASSOCIATE hex:
wait 170
query OID_802_11_BSSID_LIST
wait 60
query OID_802_11_BSSID_LIST
EOF
"$qxsim" oid --chip C3D1 --json --registry "$dir/retention.reg" --script "$dir/silent.script" \
    --ap ssid=qx-oid-a,channel=1 --ap ssid=qx-silent,channel=6 >"$dir/silent.json"
check "the silent-peer script runs" test $? -eq 0
cat "$dir/silent.json"
listed() { field "$dir/silent.json" "$1" "sorted(b['bssid'] for b in r['decoded'])"; }
check "both access points are listed while on the air" test "$(listed 9)" = "['$ap_a', '$ap_b']"
check "the disassociation succeeds" test "$(field "$dir/silent.json" 11 'r["status_name"]')" = NDIS_STATUS_SUCCESS
check "the low 32 bits of the system time wrapped between the two answers" \
    test "$(python3 -c 'import sys; a, b = int(sys.argv[1]), int(sys.argv[2]); print(b - a < 200 * 10**7 and (b & 0xFFFFFFFF) < (a & 0xFFFFFFFF))' \
        "$(field "$dir/silent.json" 9 'r["system_time"]')" "$(field "$dir/silent.json" 13 'r["system_time"]')")" = True
check "the silent access point stays listed within the retention time" test "$(listed 13)" = "['$ap_a', '$ap_b']"
check "and is dropped after it" test "$(listed 15)" = "['$ap_a']"

# ---- a table of malformed requests: each refused, nothing changed ----
# Records by their public layouts: NDIS_802_11_SSID (SsidLength, 32 bytes), NDIS_802_11_WEP
# (Length, KeyIndex, KeyLength, key at 12), NDIS_802_11_KEY (Length, KeyIndex, KeyLength,
# BSSID, 6 bytes to align, KeyRSC, key at 32; the PMK request takes one of 32 bytes),
# NDIS_802_11_PMKID (Length, BSSIDInfoCount, then 22 bytes a BSSID).
bssid_hex=025100000001
pad_rsc=0000000000000000000000000000  # 6 bytes of alignment, the 8-byte KeyRSC
repeat() { printf "$1%.0s" $(seq "$2"); }
{
    # WPA2-PSK and AES first, so that the PMK request reaches its length check.
    echo "set OID_802_11_AUTHENTICATION_MODE u32:7"
    echo "set OID_802_11_ENCRYPTION_STATUS u32:6"
    echo "query OID_802_11_AUTHENTICATION_MODE"
    echo "query OID_802_11_ENCRYPTION_STATUS"
    echo "query OID_802_11_INFRASTRUCTURE_MODE"
    echo "query OID_802_11_SSID"
    echo "set OID_802_11_SSID hex:2100000041"                                   # SsidLength 33
    echo "set OID_802_11_SSID hex:0500000041"                                   # 5 bytes said, 1 given
    echo "set OID_802_11_ADD_WEP hex:11000000000000800d0000003132333435"        # KeyLength 13, 5 given
    echo "set OID_802_11_ADD_WEP hex:1100000000000080050000003132"              # 12 + 5 said, 14 given
    echo "set OID_802_11_ADD_KEY hex:30000000000000c010000000${bssid_hex}${pad_rsc}$(repeat 11 8)"
    echo "set OID_802_11_ADD_KEY hex:ff000000000000c010000000${bssid_hex}${pad_rsc}$(repeat 11 16)"
    echo "set OID_QX_PMK hex:3f000000000000001f000000${bssid_hex}${pad_rsc}$(repeat 11 31)"
    echo "set OID_802_11_PMKID hex:1e00000002000000${bssid_hex}$(repeat 22 16)"  # 2 said, 1 given
    echo "set OID_802_11_AUTHENTICATION_MODE u32:0x80000007"
    echo "set OID_802_11_AUTHENTICATION_MODE hex:0700"
    echo "set OID_802_11_ENCRYPTION_STATUS u32:0x80000006"
    echo "set OID_802_11_INFRASTRUCTURE_MODE u32:0x80000001"
    echo "query OID_802_11_AUTHENTICATION_MODE"
    echo "query OID_802_11_ENCRYPTION_STATUS"
    echo "query OID_802_11_INFRASTRUCTURE_MODE"
    echo "query OID_802_11_SSID"
} >"$dir/malformed.script"
"$qxsim" oid --chip E1A4 --json --script "$dir/malformed.script" --ap ssid=qx-oid-a,channel=6 >"$dir/malformed.json"
check "the malformed-request script runs" test $? -eq 0
cat "$dir/malformed.json"
for n in $(seq 7 18); do
    check "the malformed request of line $n is refused for its length or data" \
        grep -qE '^NDIS_STATUS_INVALID_(LENGTH|DATA)$' <<<"$(field "$dir/malformed.json" "$n" 'r["status_name"]')"
done
for n in 3 4 5 6; do
    check "the answer of line $n is the same after the malformed requests" \
        test "$(field "$dir/malformed.json" "$n" 'r["answer"]')" = "$(field "$dir/malformed.json" $((n + 16)) 'r["answer"]')"
done

finish
