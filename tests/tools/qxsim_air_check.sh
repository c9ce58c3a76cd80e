#!/usr/bin/env bash
# qxsim's air options end to end: --inject-pcap plays an 802.11 capture (link type 105) on the
# air at its recorded times, repeated, each frame on its channel; --air-pcap writes what went
# on the air as radiotap + 802.11, which tshark decodes whole and which plays back the same
# way (link type 127); explore gives each seed its own air capture; chips takes neither.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# A capture of two frames: a data frame at 0 s (no channel of its own: it goes on the
# injector's channel, the adapter's) and a beacon naming channel 11 at 0.5 s.
python3 - "$dir/in.pcap" <<'PY'
import struct, sys
data = bytes([0x08, 0x02, 0, 0]) + bytes([0xff] * 6) + bytes([0x02, 0, 0, 0, 0, 1]) * 2 + bytes([0x10, 0]) + b"\xaa\xaa\x03\x00\x00\x00\x88\xb5" + b"x" * 20
beacon = bytes([0x80, 0, 0, 0]) + bytes([0xff] * 6) + bytes([0x02, 0, 0, 0, 0, 2]) * 2 + bytes([0x20, 0]) \
    + bytes(8) + struct.pack("<HH", 100, 1) + bytes([0, 4]) + b"test" + bytes([3, 1, 11])
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 105))
    for sec, usec, frame in ((1000, 0, data), (1000, 500000, beacon)):
        f.write(struct.pack("<IIII", sec, usec, len(frame), len(frame)) + frame)
PY

# 2 virtual seconds; a pass lasts 0.5 s plus the 1 ms repeat gap: the data frame at 0,
# 0.501, 1.002 and 1.503 s, the beacon at 0.5, 1.001 and 1.502 s.
out=$("$qxsim" bringup --chip C3D1 --seconds 2 --json --inject-pcap "$dir/in.pcap" --air-pcap "$dir/air1.pcap")
echo "$out"
check "bring-up with injection succeeds" grep -q '"ok":true' <<<"$out"
check "seven frames injected" grep -q '"frames_injected":7,' <<<"$out"
check "the adapter's channel hears the four data frames" grep -q '"frames_heard":4,' <<<"$out"

if tshark_present; then
    whole=$(tshark -r "$dir/air1.pcap" -Y 'radiotap && wlan && !_ws.malformed && !(_ws.expert.severity >= "error")' 2>/dev/null | wc -l)
    check "tshark decodes all seven frames whole" test "$whole" = 7
    fields=$(tshark -r "$dir/air1.pcap" -T fields -E separator=, -e radiotap.channel.freq -e radiotap.datarate \
        -e radiotap.dbm_antsignal -e wlan.fc.type_subtype 2>/dev/null | sort | uniq -c | awk '{print $1, $2}')
    echo "$fields"
    check "data frames on 2412 MHz at 1 Mb/s" grep -qx '4 2412,1,-30,0x0020' <<<"$fields"
    check "beacons on 2462 MHz at 1 Mb/s" grep -qx '3 2462,1,-30,0x0008' <<<"$fields"
else
    unchecked "the capture's decoding (tshark absent)"
fi

# The air capture played back (radiotap: channels from its headers) gives the same air. Its
# span is 1.503 s, so its second pass starts at 1.504 s with a data frame: eight injected,
# five heard.
out=$("$qxsim" bringup --chip C3D1 --seconds 2 --json --inject-pcap "$dir/air1.pcap" --air-pcap "$dir/air2.pcap")
check "a radiotap capture plays: eight injected" grep -q '"frames_injected":8,' <<<"$out"
check "a radiotap capture plays: five heard" grep -q '"frames_heard":5,' <<<"$out"
if tshark_present; then
    a=$(tshark -r "$dir/air1.pcap" -T fields -e frame.time_relative -e radiotap.channel.freq -e wlan.fc.type_subtype 2>/dev/null)
    b=$(tshark -r "$dir/air2.pcap" -T fields -e frame.time_relative -e radiotap.channel.freq -e wlan.fc.type_subtype 2>/dev/null | head -7)
    check "the replayed air matches the first in time, channel and frame" test "$a" = "$b"
else
    unchecked "the replayed air against the first (tshark absent)"
fi

out=$("$qxsim" explore --verb bringup --chip C3D1 --seconds 1 --seeds 3..4 --air-pcap "$dir/sweep.pcap" \
    --inject-pcap "$dir/in.pcap")
# The run ends on the tick that starts the once-a-second work, so seeds may differ in which
# comes first (a millisecond of virtual time): every seed must pass, in however many groups.
check "explore with the air options passes" grep -qx '2 seeds, [0-9]* outcomes\?' <<<"$out"
check "explore with the air options fails no seed" bash -c '! grep -q FAIL' <<<"$out"
check "explore writes one air capture per seed" test -s "$dir/sweep.seed3.pcap" -a -s "$dir/sweep.seed4.pcap"

"$qxsim" chips --air-pcap "$dir/x.pcap" >/dev/null 2>&1
check "chips refuses the air options" test $? -eq 2
"$qxsim" bringup --chip C3D1 --seconds 1 --inject-pcap "$dir/missing.pcap" >/dev/null 2>"$dir/missing.err"
check "an unreadable capture to inject is refused before the run" test $? -eq 2
check "... saying why" grep -q -- "--inject-pcap: " "$dir/missing.err"

finish
