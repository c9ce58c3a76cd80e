#!/usr/bin/env bash
# qxsim traffic end to end: 10000 frames of 1500 bytes sent through the driver come back
# exactly once and in order, nothing is left behind and the run takes seconds; the JSON
# object of an adapter holds exactly the documented fields; with injected loss the losses are
# counted and the run still succeeds; bad options are refused.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

field() {  # name, JSON line -> the value
    sed -n "s/.*\"$1\":\"\{0,1\}\([^,\"}]*\).*/\1/p" <<<"$2"
}

out=$("$qxsim" traffic --chip E1F6 --frames 10000 --size 1500 --json --air-pcap "$dir/air.pcap")
status=$?
echo "$out"
line=$(grep '"chip"' <<<"$out")
check "10000 frames: exit status 0" test "$status" = 0
keys=$(grep -o '"[a-z_]*":' <<<"$line" | tr -d '":' | tr '\n' ' ')
check "exactly the documented fields" test "$keys" = \
    "chip sent received lost duplicated reordered bytes air_frames virtual_seconds wall_seconds leaked_bytes threads_left "
check "every frame sent" test "$(field sent "$line")" = 10000
check "every frame received" test "$(field received "$line")" = 10000
check "none lost, duplicated or reordered" test "$(field lost "$line")/$(field duplicated "$line")/$(field reordered "$line")" = 0/0/0
check "the bytes of 10000 frames" test "$(field bytes "$line")" = 15000000
check "each frame on the air there and back" test "$(field air_frames "$line")" -ge 20000
check "nothing leaked, no thread left" test "$(field leaked_bytes "$line")/$(field threads_left "$line")" = 0/0
wall=$(field wall_seconds "$line")
echo "10000 frames of 1500 bytes in $wall wall seconds"
check "finished in seconds" awk -v w="$wall" 'BEGIN { exit !(w < 60) }'
if command -v tshark >/dev/null; then
    bad=$(tshark -r "$dir/air.pcap" -Y '_ws.malformed || _ws.expert.severity >= "error"' 2>/dev/null | wc -l)
    check "tshark finds no malformed frame on the air" test "$bad" = 0
else
    echo "tshark absent: capture decoding not checked"
fi

out=$("$qxsim" traffic --chip C3E4 --frames 2000 --size 500 --loss 0.05 --seed 7 --json)
status=$?
echo "$out"
line=$(grep '"chip"' <<<"$out")
check "with loss: exit status 0" test "$status" = 0
check "with loss: received and lost add up to sent" \
    test "$(( $(field received "$line") + $(field lost "$line") ))" = "$(field sent "$line")"
check "with loss: no duplicate" test "$(field duplicated "$line")" = 0
air=$(grep '"air_frames_lost"' <<<"$out")
check "with loss: the air lost frames" test "$(field air_frames_lost "$air")" -gt 0

# So much loss that retries do not save every frame: the frames lost are counted and the run
# still succeeds, since the loss was asked for.
out=$("$qxsim" traffic --chip E1B3 --frames 500 --size 300 --loss 0.6 --seed 3 --json)
status=$?
echo "$out"
line=$(grep '"chip"' <<<"$out")
check "heavy loss: exit status 0" test "$status" = 0
check "heavy loss: frames lost" test "$(field lost "$line")" -gt 0
check "heavy loss: received and lost add up to sent" \
    test "$(( $(field received "$line") + $(field lost "$line") ))" = 500
check "heavy loss: no duplicate" test "$(field duplicated "$line")" = 0

"$qxsim" traffic --frames 10 >/dev/null 2>&1
check "no chip: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --size 18 >/dev/null 2>&1
check "a frame too short for its number and peer: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --size 1515 >/dev/null 2>&1
check "a frame longer than 1514 bytes: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --peers 0 >/dev/null 2>&1
check "no peer: usage (2)" test $? = 2

echo "$failures failures"
exit $((failures != 0))
