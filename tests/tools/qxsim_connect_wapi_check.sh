#!/usr/bin/env bash
# qxsim connect with WAPI and a pre-shared key on chips whose WPI runs in software, end to end
# through the driver's WAI supplicant: the port is secured and indicated, the unicast and
# multicast exchanges are reported as the key phases, frames pass once each way with no frame
# the access point could not open; tshark dissects the WAI subtypes 8 to 12, with the lengths
# of the WAI packet formats, and finds nothing malformed; a station with another key is never
# secured; two stations in one ad hoc network run both exchanges each way and send unicast
# packet numbers of opposite parity; bad options are refused without repeating the key.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

field() {  # name, JSON line -> the value (of the last such key)
    sed -n "s/.*\"$1\":\"\{0,1\}\([^,\"}]*\).*/\1/p" <<<"$2"
}
count() {  # text, pattern -> occurrences
    grep -o -- "$2" <<<"$1" | wc -l
}

key='wapi lab key 01'
ssid=lab
frames=10

for chip in C3D1 C5A9; do
    what="$chip wapi-psk"
    capture="$dir/$chip.pcap"
    out=$("$qxsim" connect --chip "$chip" --ssid "$ssid" --security wapi-psk --passphrase "$key" \
          --frames "$frames" --json --air-pcap "$capture" --seed 5)
    status=$?
    line=$(grep '"chip"' <<<"$out")
    check "$what: exit status 0" test "$status" = 0
    check "$what: connected and secured" test "$(field connected "$line")/$(field secured "$line")" = "true/true"
    check "$what: unicast exchange reported as the 4-way phase" test -n "$(field four_way "$line")"
    check "$what: multicast exchange reported as the group phase" test -n "$(field group "$line")"
    check "$what: the secured port indicated once" test "$(field wapi_port_secured "$line")" = 1
    check "$what: the access point opened every frame" test "$(field ap_rejected "$line")" = 0
    check "$what: $frames frames each way" test "$(field tx_frames "$line")/$(field rx_frames "$line")" = "$frames/$frames"
    check "$what: nothing leaked" test "$(field leaked_bytes "$line")/$(field threads_left "$line")" = 0/0
    grep -q -- "$key" <<<"$out" && check "$what: the key is never printed" false
    tshark_present || { unchecked "$what: the WAI packets on the air (tshark absent)"; continue; }

    # Subtype and Length of every WAI packet: request 74, response 150, confirmation 116,
    # announcement 96, multicast response 63.
    pairs=$(tshark -r "$capture" -Y wai -T fields -e wai.subtype -e wai.length 2>/dev/null | sort -un | tr '\t\n' ': ')
    check "$what: tshark dissects subtypes 8 to 12 with their lengths [$pairs]" \
        test "$pairs" = "8:74 9:150 10:116 11:96 12:63 "
    protected=$(tshark -r "$capture" -Y 'wlan.fc.type == 2 && wlan.fc.protected == 1' 2>/dev/null | wc -l)
    check "$what: data frames are protected ($protected)" test "$protected" -ge $((2 * frames))
    clear=$(tshark -r "$capture" -Y 'wlan.fc.type == 2 && wlan.fc.protected == 0 && llc && !wai' 2>/dev/null | wc -l)
    check "$what: no data in the clear but WAI ($clear)" test "$clear" = 0
    bad=$(tshark -r "$capture" -Y '_ws.malformed || _ws.expert.severity >= "error"' 2>/dev/null | wc -l)
    check "$what: tshark finds no malformed frame" test "$bad" = 0
done

# Another key: the access point's requests go unanswered and the port stays closed.
out=$("$qxsim" connect --chip C3D1 --ssid "$ssid" --security wapi-psk --passphrase "$key" \
      --ap "ssid=$ssid,security=wapi-psk,passphrase=another lab key" --frames 2 --json 2>/dev/null)
status=$?
line=$(grep '"chip"' <<<"$out")
check "another key: exit status 1" test "$status" = 1
check "another key: never secured" test "$(field secured "$line")/$(field wapi_port_secured "$line")" = "false/0"

# Two stations, one ad hoc network.
out=$("$qxsim" connect --chip C3D1 --adhoc 2 --ssid adhoc-lab --security wapi-psk --passphrase "$key" \
      --frames "$frames" --json)
status=$?
line=$(grep '"chip"' <<<"$out")
check "ad hoc: exit status 0" test "$status" = 0
check "ad hoc: two stations, both secured" test "$(count "$line" '"secured":true')" = 2
check "ad hoc: both exchanges each way" test "$(count "$line" '"four_way":')/$(count "$line" '"group":')" = 2/2
check "ad hoc: $frames frames each way" test "$(count "$line" "\"rx_frames\":$frames,")" = 2
parities=$(grep -o '"unicast_pn":"[a-z]*"' <<<"$line" | sort | tr '\n' ' ')
check "ad hoc: opposite parities [$parities]" test "$parities" = '"unicast_pn":"even" "unicast_pn":"odd" '
check "ad hoc: not failed" test "$(field failed "$line")" = false

"$qxsim" connect --chip C3D1 --ssid "$ssid" --security wapi-psk >/dev/null 2>&1
check "WAPI without a key is refused" test "$?" = 2
err=$("$qxsim" connect --chip C3D1 --ssid "$ssid" --security wapi-psk --passphrase "Short-7" 2>&1 >/dev/null)
check "a 7-character key is refused" test "$?" = 2
check "a message never repeats the key" bash -c '! grep -q Short-7 <<<"$1"' _ "$err"
"$qxsim" connect --chip C3D1 --ssid "$ssid" --security wapi-psk --passphrase "$(printf 'k%.0s' {1..65})" >/dev/null 2>&1
check "a 65-character key is refused" test "$?" = 2
"$qxsim" connect --chip C3D1 --ssid "$ssid" --security wpa2-ccmp --passphrase "$(printf 'k%.0s' {1..64})" >/dev/null 2>&1
check "a 64-character WPA passphrase is refused" test "$?" = 2
"$qxsim" connect --chip C3D1 --adhoc 5 --ssid "$ssid" --security open >/dev/null 2>&1
check "five ad hoc stations are refused" test "$?" = 2
"$qxsim" connect --chip C3D1 --adhoc 2 --ssid "$ssid" --security wpa2-ccmp --passphrase "$key" >/dev/null 2>&1
check "ad hoc WPA2 is refused" test "$?" = 2

finish
