#!/usr/bin/env bash
# qxsim connect with the WPA personal modes, end to end through the driver's supplicant, on an
# E1xx chip and an older one: the link comes up and its port is secured (4-way phase
# reported; WPA's group phase too), frames pass once each way; tshark, given only the
# passphrase and SSID, finds the handshake, decrypts every protected data frame and finds
# nothing malformed; the association request's RSN or WPA element holds what 802.11 and the
# driver's design give for the mode; two runs under one seed write byte-identical captures,
# another seed other nonces; bad passphrase options are refused without repeating the secret.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

field() {  # name, JSON line -> the value
    sed -n "s/.*\"$1\":\"\{0,1\}\([^,\"}]*\).*/\1/p" <<<"$2"
}

pass='correct horse battery'
ssid=lab
frames=10

tshark_keyed() {  # capture, then tshark arguments
    local capture="$1"
    shift
    tshark -r "$capture" -o wlan.enable_decryption:TRUE -o "uat:80211_keys:\"wpa-pwd\",\"$pass:$ssid\"" "$@" 2>/dev/null
}

# The association request's security element: "field=value" lines tshark reads from it.
assoc_fields() {  # capture, then fields
    local capture="$1"
    shift
    local args=()
    for f in "$@"; do args+=(-e "$f"); done
    tshark -r "$capture" -Y 'wlan.fc.type_subtype == 0' -T fields -E occurrence=f "${args[@]}" 2>/dev/null | head -1
}

for chip in E1F6 C3D1; do
    for security in wpa-tkip wpa2-ccmp wpa2-ccmp-pmf; do
        what="$chip $security"
        capture="$dir/$chip-$security.pcap"
        out=$("$qxsim" connect --chip "$chip" --ssid "$ssid" --security "$security" --passphrase "$pass" \
              --frames "$frames" --json --air-pcap "$capture" --seed 7)
        status=$?
        line=$(grep '"chip"' <<<"$out")
        check "$what: exit status 0" test "$status" = 0
        check "$what: connected" test "$(field connected "$line")/$(field security "$line")" = "true/$security"
        check "$what: 4-way phase reported" test -n "$(field four_way "$line")"
        if [ "$security" = wpa-tkip ]; then
            check "$what: group phase reported" test -n "$(field group "$line")"
        fi
        check "$what: $frames frames each way" test "$(field tx_frames "$line")/$(field rx_frames "$line")" = "$frames/$frames"
        check "$what: nothing leaked" test "$(field leaked_bytes "$line")/$(field threads_left "$line")" = 0/0
        grep -q -- "$pass" <<<"$out" && check "$what: the passphrase is never printed" false
        tshark_present || { unchecked "$what: the handshake and frames on the air (tshark absent)"; continue; }

        # Message 1 may go more than once (the AP retries while link up runs).
        handshake=$(tshark -r "$capture" -Y 'eapol && wlan_rsna_eapol.keydes.msgnr' -T fields \
                    -e wlan_rsna_eapol.keydes.msgnr 2>/dev/null | uniq | head -4 | tr '\n' ' ')
        check "$what: tshark finds messages 1 to 4 [$handshake]" test "$handshake" = "1 2 3 4 "
        protected=$(tshark -r "$capture" -Y 'wlan.fc.type == 2 && wlan.fc.protected == 1' 2>/dev/null | wc -l)
        undecrypted=$(tshark_keyed "$capture" -Y 'wlan.fc.type == 2 && wlan.fc.protected == 1 && !llc' | wc -l)
        opened=$(tshark_keyed "$capture" -Y 'wlan.fc.type == 2 && llc.type == 0x88b5' | wc -l)
        check "$what: data frames are protected ($protected)" test "$protected" -ge $((2 * frames))
        check "$what: tshark decrypts every protected data frame ($undecrypted left)" test "$undecrypted" = 0
        check "$what: tshark opens the $frames frames each way ($opened)" test "$opened" = $((2 * frames))
        bad=$(tshark_keyed "$capture" -Y '_ws.malformed || _ws.expert.severity >= "error"' | wc -l)
        check "$what: tshark finds no malformed frame" test "$bad" = 0

        if [ "$security" = wpa-tkip ]; then
            # The 24-byte WPA element: version 1, group TKIP, one pairwise TKIP, one AKM PSK
            # (tshark names the AKM type wlan.wfa.ie.wpa.type).
            got=$(assoc_fields "$capture" wlan.wfa.ie.wpa.version wlan.wfa.ie.wpa.mcs.type \
                  wlan.wfa.ie.wpa.ucs.count wlan.wfa.ie.wpa.ucs.type wlan.wfa.ie.wpa.akms.count | tr '\t' ' ')
            check "$what: WPA element of the request [$got]" test "$got" = "1 2 1 2 1"
            types=$(tshark -r "$capture" -Y 'wlan.fc.type_subtype == 0' -T fields -E occurrence=a \
                    -e wlan.wfa.ie.wpa.type 2>/dev/null | head -1)
            check "$what: WPA element AKM PSK [$types]" test "$types" = "2"
            rsn=$(assoc_fields "$capture" wlan.rsn.version)
            check "$what: no RSN element in a WPA request" test -z "$rsn"
        else
            # RSN: version 1, group CCMP, one pairwise CCMP, one AKM PSK (2: the supplicant
            # speaks descriptor versions 1 and 2 only), PMKID count 0; under PMF the
            # capabilities carry MFPC and the group management suite (BIP) follows.
            got=$(assoc_fields "$capture" wlan.rsn.version wlan.rsn.gcs.type wlan.rsn.pcs.count wlan.rsn.pcs.type \
                  wlan.rsn.akms.count wlan.rsn.akms.type wlan.rsn.capabilities.mfpc wlan.rsn.capabilities.mfpr \
                  wlan.rsn.pmkid.count wlan.rsn.gmcs.type | tr '\t' ' ' | sed 's/True/1/g; s/False/0/g')
            if [ "$security" = wpa2-ccmp-pmf ]; then
                check "$what: RSN element of the request [$got]" test "$got" = "1 4 1 4 1 2 1 0 0 6"
            else
                check "$what: RSN element of the request [$got]" test "$got" = "1 4 1 4 1 2 0 0 0 "
            fi
            wpa=$(assoc_fields "$capture" wlan.wfa.ie.wpa.version)
            check "$what: no WPA element in a WPA2 request" test -z "$wpa"
        fi
    done
done

# One seed, one capture; another seed, other nonces.
for seed in 11 11 12; do
    "$qxsim" connect --chip E1F6 --ssid "$ssid" --security wpa2-ccmp --passphrase "$pass" --frames 3 --json \
        --air-pcap "$dir/seed-$seed-$RANDOM.pcap" --seed "$seed" >/dev/null
done
set -- "$dir"/seed-11-*.pcap
check "two runs under seed 11 write byte-identical captures" cmp -s "$1" "$2"
if tshark_present; then
    nonces() { tshark -r "$1" -Y eapol -T fields -e wlan_rsna_eapol.keydes.nonce 2>/dev/null | grep -v '^0*$' | head -2 | tr '\n' ' '; }
    check "another seed gives other nonces" test "$(nonces "$1")" != "$(nonces "$dir"/seed-12-*.pcap)"
    check "the nonces are there to compare" test -n "$(nonces "$1")"
else
    unchecked "the nonces of two seeds (tshark absent)"
fi

"$qxsim" connect --chip E1F6 --ssid "$ssid" --security wpa2-ccmp >/dev/null 2>&1
check "WPA without a passphrase is refused" test "$?" = 2
"$qxsim" connect --chip E1F6 --ssid "$ssid" --security open --passphrase "$pass" >/dev/null 2>&1
check "a passphrase on an open network is refused" test "$?" = 2
err=$("$qxsim" connect --chip E1F6 --ssid "$ssid" --security wpa2-ccmp --passphrase "Short-7" 2>&1 >/dev/null)
check "a 7-character passphrase is refused" test "$?" = 2
check "a message never repeats the passphrase" bash -c '! grep -q Short-7 <<<"$1"' _ "$err"
err=$("$qxsim" connect --chip E1F6 --ssid "$ssid" --security wpa2-tls --passphrase "$pass" 2>&1 >/dev/null)
check "an unknown mode is refused" test "$?" = 2

finish
