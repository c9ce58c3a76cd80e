#!/usr/bin/env bash
# qxsim connect sweeps a link's SNR (high, 20 dB down, high again) under paced traffic with the
# driver's link-speed report in each of its modes, and OID_GEN_LINK_SPEED, asked every 0.5 s,
# agrees with the air capture as tshark reads it (unit 100 bit/s): in mode 0 it is the data rate
# of the station's last first try, except before the station's once-a-second work has seen the
# new connection, when it is the HT maximum of a one-path chip (150 Mb/s); in mode 1, joined to
# an 11g access point, it is 54 Mb/s when the access point offers an OFDM rate (11 Mb/s
# otherwise); in mode 2 the data rate of the last data frame the station received. A mode other
# than 0, 1 and 2 is refused by the tool.
#
# Usage: qxsim_link_speed.sh QXSIM [CHIP]   (default: C3E4)
set -uo pipefail
qxsim="$1"
chip="${2:-C3E4}"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

refused() {  # the mode given
    local err status
    err=$("$qxsim" connect --chip C3E4 --ssid lab --security open --link-speed-mode "$1" 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 2 ] && grep -qF -- "--link-speed-mode" <<<"$err"
}
check "a report mode of 3 is refused" refused 3
check "an empty report mode is refused" refused ""

if ! tshark_present; then
    unchecked "the link speed against the air (tshark absent)"
    finish
fi

end=20
profile="0:40,5:40,5:20,12:20,12:40"
for mode in 0 1 2; do
    json="$dir/$mode.json"
    pcap="$dir/$mode.pcap"
    "$qxsim" connect --chip "$chip" --ssid lab --security open --pps 200 --seconds "$end" \
        --snr-profile "$profile" --link-speed-mode "$mode" --air-pcap "$pcap" --json >"$json" 2>"$dir/$mode.err"
    check "mode $mode: the sweep runs clean" test "$?" = 0
    # The station's data frames (to the distribution system), the data frames it receives (from
    # it) and the access point's beacons: time, retry bit, data rate; the beacon's rates.
    tshark -r "$pcap" -Y 'wlan.fc.type == 2 && wlan.fc.tods == 1' -T fields -e frame.time_epoch -e wlan.fc.retry \
        -e wlan_radio.data_rate >"$dir/$mode.sent" 2>/dev/null
    tshark -r "$pcap" -Y 'wlan.fc.type == 2 && wlan.fc.fromds == 1' -T fields -e frame.time_epoch -e wlan.fc.retry \
        -e wlan_radio.data_rate >"$dir/$mode.received" 2>/dev/null
    tshark -r "$pcap" -Y 'wlan.fc.type_subtype == 8' -T fields -e wlan.supported_rates -e wlan.extended_supported_rates \
        >"$dir/$mode.beacons" 2>/dev/null
    check "mode $mode: tshark reads the station's data frames" test -s "$dir/$mode.sent"
    check "mode $mode: tshark reads the data frames to the station" test -s "$dir/$mode.received"
    check "mode $mode: tshark reads the beacons" test -s "$dir/$mode.beacons"
    python3 - "$mode" "$json" "$dir/$mode.sent" "$dir/$mode.received" "$dir/$mode.beacons" <<'PY'
import json, sys

mode = int(sys.argv[1])
json_path, sent_path, received_path, beacons_path = sys.argv[2:6]
failures = []
def check(what, ok):
    if not ok:
        failures.append(what)
        print(f"FAILED: mode {mode}: {what}")

lines = [l for l in open(json_path) if l.startswith("{")]
report = json.loads(lines[0]) if lines else {}
rates = report.get("rates", [])
check("the report holds samples", len(rates) > 10)
check("every sample carries the link speed", all("link_speed" in s for s in rates))

def frames(path):   # first tries: (time, Mb/s)
    out = []
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if len(f) >= 3 and f[0] and f[2] and f[1] not in ("1", "True"):
            out.append((float(f[0]), float(f[2])))
    return out

def last_before(frames, clock):
    rate = None
    for t, r in frames:
        if t > clock:
            break
        rate = r
    return rate

# 100 bit/s per Mb/s.
UNIT = 10000
if mode == 1:
    # Rates of a beacon: bytes in 500 kb/s units (the basic-rate bit aside), however tshark
    # prints them (number, hex or text with "(B)" and "Mbit/sec").
    def offered(field):
        out = []
        for item in field.split(","):
            item = item.strip()
            if not item:
                continue
            if "Mbit" in item or "(B)" in item:
                out.append(float(item.split("(")[0].split()[0]))
            else:
                out.append((int(item, 0) & 0x7F) / 2)
        return out
    highest = 0
    for line in open(beacons_path):
        for field in line.rstrip("\n").split("\t"):
            highest = max([highest] + offered(field))
    check(f"the beacon offers OFDM rates (highest {highest} Mb/s)", highest > 11)
    want = 540000 if highest > 11 else 110000
    wrong = [(s["t"], s.get("link_speed")) for s in rates if s.get("link_speed") != want]
    check(f"every sample reports {want} ({wrong[:3]})", not wrong)
else:
    air = frames(sent_path if mode == 0 else received_path)
    checked, wrong = 0, []
    for s in rates:
        # Before the once-a-second work has marked the connection as reported, mode 0 answers
        # the HT maximum of the one transmit path of this chip.
        if mode == 0 and s["t"] < 1.0 and s.get("link_speed") == 1500000:
            checked += 1
            continue
        rate = last_before(air, s["clock"])
        if rate is None:
            continue
        checked += 1
        if s.get("link_speed") != round(rate * UNIT):
            wrong.append((s["t"], s.get("link_speed"), rate))
    what = "sent" if mode == 0 else "received"
    check(f"every sample reports the data rate of the last frame {what} ({checked} samples; {wrong[:3]})",
          checked >= len(rates) - 1 and not wrong)
    if mode == 0:
        check("the sweep moves the rate (more than one rate reported)",
              len({s.get("link_speed") for s in rates if s["t"] >= 1.0}) > 1)
sys.exit(1 if failures else 0)
PY
    check "mode $mode: the link speed agrees with the air" test "$?" = 0
done

finish
