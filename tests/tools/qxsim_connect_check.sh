#!/usr/bin/env bash
# qxsim connect end to end: an open connection and a WEP shared-key connection come up, pass
# their frames once each way and go down; the JSON object holds exactly the documented fields
# (absent phases omitted); tshark finds the authentication and association clean and, given the
# key, opens the WEP data; a refusing access point fails the run; bad options are refused.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

field() {  # name, JSON line -> the value
    sed -n "s/.*\"$1\":\"\{0,1\}\([^,\"}]*\).*/\1/p" <<<"$2"
}

out=$("$qxsim" connect --chip E1B3 --ssid lab --security open --frames 30 --json --air-pcap "$dir/open.pcap")
status=$?
echo "$out"
line=$(grep '"chip"' <<<"$out")
check "open: exit status 0" test "$status" = 0
keys=$(sed 's/"phases":{[^}]*}/"phases":/; s/"statistics":{[^}]*}/"statistics":/; s/"rx_dropped":{[^}]*}/"rx_dropped":/; s/"timeline":\[.*\]}\],/"timeline":,/; s/"leds":\[[^]]*\]/"leds":/; s/"mlme_pool":{[^}]*}/"mlme_pool":/' <<<"$line" | grep -o '"[a-z_]*":' | tr -d '":' | tr '\n' ' ')
check "exactly the documented fields" test "$keys" = \
    "chip security connected phases secured wapi_port_secured ap_rejected timeline leds statistics tx_frames rx_frames tx_bytes rx_bytes lost lost_receiver_off duplicated media_connect media_disconnect virtual_seconds wall_seconds leaked_bytes threads_left rx_dropped frames_injected other_frames settled_after_s max_error_db mlme_pool limit_mode power_table "
check "the drop causes, none counted on an open link without attackers" \
    grep -q '"rx_dropped":{"replay":0,"plaintext":0,"fragment":0,"amsdu":0,"decrypt":0,"mic":0}' <<<"$line"
check "nothing injected, no other frame to the host" grep -q '"frames_injected":0,"other_frames":\[\],' <<<"$line"
check "every MLME buffer back in the pool before the halt" \
    grep -q '"mlme_pool":{"total":20,"in_use":0,"free":20,"distinct":20}' <<<"$line"
phases=$(grep -o '"phases":{[^}]*}' <<<"$line" | grep -o '"[a-z_]*":' | tr -d '":' | tr '\n' ' ')
check "phases scan, auth, assoc and data" test "$phases" = "phases scan auth assoc data "
check "connected" test "$(field connected "$line")" = true
check "30 frames each way" test "$(field tx_frames "$line")/$(field rx_frames "$line")" = 30/30
check "bytes each way" test "$(field tx_bytes "$line")/$(field rx_bytes "$line")" = 45000/45000
check "none lost or duplicated" test "$(field lost "$line")/$(field duplicated "$line")" = 0/0
check "media connect and disconnect once" test "$(field media_connect "$line")/$(field media_disconnect "$line")" = 1/1
check "nothing leaked, no thread left" test "$(field leaked_bytes "$line")/$(field threads_left "$line")" = 0/0

key=Qx-Wep104Key!
out=$("$qxsim" connect --chip C3D1 --ssid lab --security wep --key "$key" --frames 10 --json --air-pcap "$dir/wep.pcap")
status=$?
line=$(grep '"chip"' <<<"$out")
check "WEP: exit status 0" test "$status" = 0
check "WEP: connected" test "$(field connected "$line")/$(field security "$line")" = true/wep
check "WEP: 10 frames each way" test "$(field tx_frames "$line")/$(field rx_frames "$line")" = 10/10

if tshark_present; then
    bad=$(tshark -r "$dir/open.pcap" -Y '_ws.malformed || _ws.expert.severity >= "error"' 2>/dev/null | wc -l)
    check "tshark finds no malformed frame" test "$bad" = 0
    seq=$(tshark -r "$dir/open.pcap" -Y 'wlan.fc.type_subtype == 0x0b || wlan.fc.type_subtype == 0 || wlan.fc.type_subtype == 1' \
          -T fields -e wlan.fc.type_subtype -e wlan.fixed.status_code 2>/dev/null | tr '\t\n' ', ')
    check "authentication, then association, all with status 0" test "$seq" = \
        "0x000b,0x0000 0x000b,0x0000 0x0000, 0x0001,0x0000 "
    hex=$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')
    opened=$(tshark -r "$dir/wep.pcap" -o wlan.enable_decryption:TRUE -o "uat:80211_keys:\"wep\",\"$hex\"" \
             -Y 'wlan.fc.type == 2 && llc.type == 0x88b5' 2>/dev/null | wc -l)
    check "tshark with the key opens the 20 data frames" test "$opened" = 20
    third=$(tshark -r "$dir/wep.pcap" -o wlan.enable_decryption:TRUE -o "uat:80211_keys:\"wep\",\"$hex\"" \
             -Y 'wlan.fixed.auth_seq == 3' 2>/dev/null | wc -l)
    check "tshark with the key opens frame 3" test "$third" = 1
else
    unchecked "the captures' decoding (tshark absent)"
fi

"$qxsim" connect --chip E1B3 --ssid lab --security open --ap ssid=lab,assoc_status=17 --json >/dev/null 2>&1
check "a refused association fails the run" test "$?" = 1
"$qxsim" connect --chip E1B3 --ssid lab --security wep >/dev/null 2>&1
check "WEP without a key is refused" test "$?" = 2
"$qxsim" connect --chip E1B3 --ssid lab --security wep --key 123 >/dev/null 2>&1
check "a key of 3 characters is refused" test "$?" = 2
err=$("$qxsim" connect --chip E1B3 --ssid lab --security wep --key "Secret-Key-99" --frames x 2>&1 >/dev/null)
check "a message never repeats the key" bash -c '! grep -q Secret-Key <<<"$1"' _ "$err"
"$qxsim" connect --chip E1B3 --security open >/dev/null 2>&1
check "--ssid is required" test "$?" = 2

finish
