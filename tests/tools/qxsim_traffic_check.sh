#!/usr/bin/env bash
# qxsim traffic end to end: 10000 frames of 1500 bytes sent through the driver come back
# exactly once and in order, nothing is left behind and the run takes seconds; the JSON
# object of an adapter holds exactly the documented fields; with injected loss the losses are
# counted and the run still succeeds; a capture played from a time after the link is up
# reaches the host beside the traffic; bad options are refused.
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
keys=$(sed 's/"rx_dropped":{[^}]*}/"rx_dropped":/; s/"timeline":\[[^]]*\]/"timeline":/' <<<"$line" | grep -o '"[a-z_]*":' | tr -d '":' | tr '\n' ' ')
check "exactly the documented fields" test "$keys" = \
    "chip sent received lost duplicated reordered bytes air_frames virtual_seconds wall_seconds leaked_bytes threads_left rx_dropped frames_injected other_frames timeline "
check "every frame sent" test "$(field sent "$line")" = 10000
check "every frame received" test "$(field received "$line")" = 10000
check "none lost, duplicated or reordered" test "$(field lost "$line")/$(field duplicated "$line")/$(field reordered "$line")" = 0/0/0
check "the bytes of 10000 frames" test "$(field bytes "$line")" = 15000000
check "each frame on the air there and back" test "$(field air_frames "$line")" -ge 20000
check "nothing leaked, no thread left" test "$(field leaked_bytes "$line")/$(field threads_left "$line")" = 0/0
wall=$(field wall_seconds "$line")
echo "10000 frames of 1500 bytes in $wall wall seconds"
check "finished in seconds" awk -v w="$wall" 'BEGIN { exit !(w < 60) }'
if tshark_present; then
    bad=$(tshark -r "$dir/air.pcap" -Y '_ws.malformed || _ws.expert.severity >= "error"' 2>/dev/null | wc -l)
    check "tshark finds no malformed frame on the air" test "$bad" = 0
else
    unchecked "the capture's decoding (tshark absent)"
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

# A capture of two broadcast data frames from the access point (its default BSSID), played
# once from 0.2 virtual seconds after the link is up (the link stays up for them): the open
# link hands both to the host, which gets them beside the traffic's frames, byte for byte
# from the 802.3 header on.
python3 - "$dir/inject.pcap" <<'PY'
import struct, sys
bssid, host = bytes([0x02, 0x51, 0, 0, 0, 1]), bytes([0x02, 0x77, 0, 0, 0, 9])
frames = [bytes([0x08, 0x02, 0, 0]) + b"\xff" * 6 + bssid + host + bytes([0x10 * (k + 1), 0])
          + b"\xaa\xaa\x03\x00\x00\x00\x88\xb6" + bytes([k]) * 30 for k in range(2)]
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 105))
    for k, frame in enumerate(frames):
        f.write(struct.pack("<IIII", 5, 1000 * k, len(frame), len(frame)) + frame)
PY
out=$("$qxsim" traffic --chip E1F6 --frames 50 --json --inject-pcap "$dir/inject.pcap" --inject-at 0.2 --inject-passes 1)
status=$?
line=$(grep '"chip"' <<<"$out")
check "injected: exit status 0" test "$status" = 0
check "injected: two frames played once" grep -q '"frames_injected":2,' <<<"$line"
check "injected: the traffic still comes back whole" test "$(field received "$line")/$(field lost "$line")" = 50/0
for k in 0 1; do
    byte=$(printf '%02x' "$k")
    want="ffffffffffff02770000000988b6$(printf "$byte%.0s" $(seq 30))"
    check "injected: frame $k reaches the host intact" grep -q "\"hex\":\"$want\"" <<<"$line"
done
out=$("$qxsim" traffic --chip E1F6 --frames 10 --json --inject-pcap "$dir/inject.pcap" --inject-passes 3)
check "three passes from the start: six frames" grep -q '"frames_injected":6,' <<<"$out"
"$qxsim" traffic --chip E1F6 --inject-at 1 >/dev/null 2>&1
check "--inject-at without a capture: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --inject-pcap "$dir/inject.pcap" --inject-passes 0 >/dev/null 2>&1
check "no passes: usage (2)" test $? = 2

"$qxsim" traffic --frames 10 >/dev/null 2>&1
check "no chip: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --size 18 >/dev/null 2>&1
check "a frame too short for its number and peer: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --size 1515 >/dev/null 2>&1
check "a frame longer than 1514 bytes: usage (2)" test $? = 2
"$qxsim" traffic --chip E1F6 --peers 0 >/dev/null 2>&1
check "no peer: usage (2)" test $? = 2

echo "$failures failures"
finish
