#!/usr/bin/env bash
# qxsim's command line: every verb's --help and `qxsim help VERB` print that verb's usage on
# standard output and exit 0; every bad input of the table is refused with exit status 2 and
# its named reason on standard error, before any scenario runs (never a crash).
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

for verb in chips bringup traffic connect scan oid explore ap; do
    for form in "$verb --help" "$verb -h" "help $verb"; do
        # shellcheck disable=SC2086
        out=$("$qxsim" $form 2>"$dir/err")
        status=$?
        check "'qxsim $form' exits 0" test "$status" = 0
        check "'qxsim $form' prints the usage of $verb" grep -q "^usage: qxsim $verb" <<<"$out"
        check "'qxsim $form' writes nothing on stderr" test ! -s "$dir/err"
    done
done
out=$("$qxsim" help)
check "'qxsim help' exits 0" test $? = 0
for verb in chips bringup traffic connect scan oid explore ap; do
    check "'qxsim help' names $verb" grep -q "^  $verb " <<<"$out"
done
out=$("$qxsim" help connect)
for mode in open wep wpa-tkip wpa2-ccmp wpa2-ccmp-pmf wapi-psk; do
    check "connect's usage offers $mode" grep -q -- "$mode" <<<"$out"
done
for option in --key --passphrase --supplicant --adhoc --frames --pps --seconds --snr-profile --link-speed-mode --ap \
              --loss --seed --schedule --air-pcap --fault --interferer --xtal-ppm; do
    check "connect's usage lists $option" grep -q -- "$option" <<<"$out"
done
out=$("$qxsim" help ap)
for option in --chip --ssid --security --key --channel --bw --hidden --sta --script --frames --pps --seconds --json \
              --snr-profile --usb-pcap --air-pcap --loss --seed; do
    check "ap's usage lists $option" grep -q -- "$option" <<<"$out"
done
for key in chip auth rates wmm ht vht bw ps listen rssi key count; do
    check "ap's usage lists the --sta key $key" grep -q -- "^ *$key  *" <<<"$out"
done

echo "not a capture" >"$dir/text.pcap"
# Each case: the reason stderr names | the arguments.
cases=(
    "unknown command 'frobnicate'|frobnicate"
    "unknown command 'frobnicate'|help frobnicate"
    "unknown chip 'Z9Z9'|bringup --chip Z9Z9"
    "unknown chip 'Z9Z9'|traffic --chip Z9Z9"
    "unknown chip 'Z9Z9'|connect --chip Z9Z9 --ssid lab --security open"
    "unknown chip 'Z9Z9'|connect --chip Z9Z9 --ssid --help --security open"
    "unknown chip 'Z9Z9'|scan --chip Z9Z9"
    "unknown chip 'Z9Z9'|oid --chip Z9Z9"
    "--chip is required|traffic --frames 10"
    "--security takes open, wep, wpa-tkip, wpa2-ccmp, wpa2-ccmp-pmf or wapi-psk|connect --chip E1F6 --ssid lab --security wpa3"
    "--passphrase goes with the WPA and WAPI modes, and they need one|connect --chip E1F6 --ssid lab --security wpa2-ccmp"
    "--passphrase goes with the WPA and WAPI modes, and they need one|connect --chip E1F6 --ssid lab --security wapi-psk"
    "--key goes with --security wep, and WEP needs one|connect --chip E1F6 --ssid lab --security wep"
    "no --ap has the SSID 'lab'|connect --chip E1F6 --ssid lab --security open --ap ssid=other,channel=6"
    "--inject-pcap: |bringup --chip E1F6 --inject-pcap $dir/missing.pcap"
    "--inject-pcap: |scan --chip E1F6 --inject-pcap $dir/text.pcap"
    "--frames takes a number from 1 to|traffic --chip E1F6 --frames -1"
    "--frames takes a number from 1 to|traffic --chip E1F6 --frames 0"
    "--frames takes a number from 0 to|connect --chip E1F6 --ssid lab --security open --frames -5"
    "--size takes a number of bytes|traffic --chip E1F6 --size -1500"
    "--peers takes a number from 1 to|traffic --chip E1F6 --peers -2"
    "--pps takes a number from 1 to|connect --chip E1F6 --ssid lab --security open --pps -10"
    "--seconds takes virtual seconds|connect --chip E1F6 --ssid lab --security open --seconds -1"
    "--fault takes reset@SECONDS: the '@' and the second are missing|connect --chip E1F6 --ssid lab --security open --fault reset"
    "--fault reset@SECONDS takes virtual seconds|connect --chip E1F6 --ssid lab --security open --fault reset@-1"
    "--fault reset@SECONDS takes virtual seconds|connect --chip E1F6 --ssid lab --security open --fault reset@soon"
    "--fault knows one fault, reset|connect --chip E1F6 --ssid lab --security open --fault unplug@1"
    "--seconds takes a number from 0 to 86400|bringup --chip E1F6 --seconds -1"
    "--seconds takes a number from 0 to 86400|bringup --chip E1F6 --seconds nan"
    "--seed takes a whole number|bringup --chip E1F6 --seed -3"
    "--jobs takes a number from 1 to 1024|explore --verb bringup --chip E1F6 --seeds 0..1 --jobs -1"
    "--seeds takes A..B|explore --verb bringup --chip E1F6 --seeds 5..1"
    "--verb takes bringup, scan, connect, traffic or oid|explore --verb chips --seeds 0..1"
    "explore runs oid from --script FILE|explore --verb oid --chip E1F6 --seeds 0..1"
    "--loss takes a share from 0 to below 1|traffic --chip E1F6 --loss 1"
    "--loss takes a share from 0 to below 1|connect --chip E1F6 --ssid lab --security open --loss 1.5"
    "--loss takes a share from 0 to below 1|traffic --chip E1F6 --loss -0.1"
    "ch takes a channel: 1 to 14 or 36 to 177|connect --chip C5A1 --ssid lab --security open --interferer ch=15,dbm=-60"
    "dbm takes a whole number from -100 to 0|connect --chip C5A1 --ssid lab --security open --interferer ch=6,dbm=5"
    "duty takes a share above 0 up to 1|connect --chip C5A1 --ssid lab --security open --interferer ch=6,dbm=-60,duty=0"
    "to must come after from|connect --chip C5A1 --ssid lab --security open --interferer ch=6,dbm=-60,from=9,to=3"
    "dbm is missing|connect --chip C5A1 --ssid lab --security open --interferer ch=6"
    "unknown key 'power'|connect --chip C5A1 --ssid lab --security open --interferer ch=6,dbm=-60,power=3"
    "'ch' is given twice|connect --chip C5A1 --ssid lab --security open --interferer ch=6,ch=1,dbm=-60"
    "--interferer goes with connect|bringup --chip C5A1 --interferer ch=6,dbm=-60"
    "--xtal-ppm takes a whole number from -100 to 100|connect --chip C6B8 --ssid lab --security open --xtal-ppm 101"
    "--xtal-ppm takes a whole number from -100 to 100|connect --chip C6B8 --ssid lab --security open --xtal-ppm 2.5"
    "--xtal-ppm takes a whole number from -100 to 100|connect --chip C6B8 --ssid lab --security open --xtal-ppm -"
    "key 'ppm'|connect --chip C6B8 --ssid lab --security open --ap ssid=lab,ppm=-101"
    "--xtal-ppm takes a whole number from -100 to 100|scan --chip C6B8 --xtal-ppm 500"
    "--xtal-ppm is given once|bringup --chip C6B8 --xtal-ppm 1 --xtal-ppm 2"
    "--xtal-ppm do not apply|connect --chip C6B8 --ssid lab --security open --adhoc 2 --xtal-ppm 3"
    "unknown option '--colour'|traffic --chip E1F6 --colour red"
    "--frames needs a value|traffic --chip E1F6 --frames"
    "chips takes no options|chips --chip E1F6"
    "cannot read the script|oid --chip E1F6 --script $dir/missing.txt"
    "--chip, --ssid and --security are required|ap --chip E1F6 --ssid lab"
    "--passphrase goes with --security wpa-tkip, wpa2-ccmp, wpa2-tkip or wpa-wpa2, and they need one|ap --chip E1F6 --ssid lab --security wpa2-ccmp"
    "--passphrase goes with --security wpa-tkip, wpa2-ccmp, wpa2-tkip or wpa-wpa2, and they need one|ap --chip E1F6 --ssid lab --security wpa-wpa2"
    "ap: --security wpa2-ccmp-pmf: the access point offers no management frame protection|ap --chip E1F6 --ssid lab --security wpa2-ccmp-pmf"
    "ap: --security wapi-psk: the access point runs no WAPI key exchange|ap --chip E1F6 --ssid lab --security wapi-psk"
    "--passphrase goes with --security wpa-tkip, wpa2-ccmp, wpa2-tkip or wpa-wpa2|ap --chip E1F6 --ssid lab --security open --passphrase abcdefgh"
    "--passphrase takes 8 to 63 printable ASCII characters|ap --chip E1F6 --ssid lab --security wpa-tkip --passphrase short"
    "--rekey takes time:S (seconds) or packets:N|ap --chip E1F6 --ssid lab --security wpa-tkip --passphrase abcdefgh --rekey time:0"
    "--rekey goes with a WPA --security|ap --chip E1F6 --ssid lab --security open --rekey time:60"
    "--sta 1: key 'pairwise': the network offers TKIP only|ap --chip E1F6 --ssid lab --security wpa-tkip --passphrase abcdefgh --sta pairwise=ccmp"
    "--sta 1: key 'proto': the network offers WPA2 only|ap --chip E1F6 --ssid lab --security wpa2-ccmp --passphrase abcdefgh --sta proto=wpa"
    "--sta 1: keys 'pairwise', 'proto' and 'misbehave' need a WPA --security|ap --chip E1F6 --ssid lab --security open --sta misbehave=overlong"
    "--ap 1: key 'rates'|ap --chip E1F6 --ssid lab --security open --ap ssid=old,rates=x"
    "--key goes with --security wep, and WEP needs one|ap --chip E1F6 --ssid lab --security wep"
    "--hidden takes 0 or 1|ap --chip E1F6 --ssid lab --security open --hidden 2"
    "--channel takes a channel|ap --chip E1F6 --ssid lab --security open --channel 15"
    "--bw: |ap --chip E1F6 --ssid lab --security open --channel 6 --bw 80"
    "--sta 1: unknown key 'speed'|ap --chip E1F6 --ssid lab --security open --sta speed=1"
    "--sta 1: key 'ht' given twice|ap --chip E1F6 --ssid lab --security open --sta ht=1,ht=1"
    "--sta 2: key 'bw': bad value '30'|ap --chip E1F6 --ssid lab --security open --sta ht=1 --sta bw=30"
    "--sta 1: key 'vht': VHT needs a 5 GHz --channel|ap --chip E1F6 --ssid lab --security open --sta vht=1"
    "--sta 1: key 'auth': shared key needs --security wep|ap --chip E1F6 --ssid lab --security open --sta auth=shared"
    "--pps sets the frames from the seconds|ap --chip E1F6 --ssid lab --security open --pps 10 --frames 3"
    "--script: cannot read|ap --chip E1F6 --ssid lab --security open --script $dir/missing.txt"
    "--sta 1: key 'key': a WEP key needs --security wep|ap --chip E1F6 --ssid lab --security open --sta key=12345"
    "--snr-profile takes T:DB points|ap --chip E1F6 --ssid lab --security open --snr-profile 5:20,1:10"
    "--usb-pcap: cannot write|ap --chip E1F6 --ssid lab --security open --usb-pcap $dir/no/such/dir/usb.pcap"
)
for c in "${cases[@]}"; do
    reason="${c%%|*}"
    args="${c#*|}"
    # shellcheck disable=SC2086
    timeout 60 "$qxsim" $args >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    check "'qxsim $args' exits 2 (got $status)" test "$status" = 2
    check "'qxsim $args' says: $reason" grep -qF -- "$reason" "$dir/err"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all checks passed"
