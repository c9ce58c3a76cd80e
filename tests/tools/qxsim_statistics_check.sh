#!/usr/bin/env bash
# qxsim connect over a lossy air (--loss 0.2: every frame and every ACK lost with that chance)
# with paced traffic and an air capture, on an older chip and an E1F6-class chip. The
# OID_802_11_STATISTICS record the driver answers after the exchange (the JSON "statistics",
# with the virtual time of the query) is checked against what tshark counts of the station's
# tries up to that time: its unicast data and management frames (probe requests, sent without
# waiting for an acknowledgement, left out) and its RTSs that drew no CTS (a try that fails
# without the frame, under RTS/CTS protection):
#   - retries: at least the frames with the Retry bit set (wlan.fc.retry), at most those and
#     the unanswered RTSs;
#   - failures (frames given up): at least the frames none of whose tries drew an ACK on the
#     air, at most the frames sent more than once or sent once without an ACK on the air (an
#     ACK the station did not hear is on the air all the same) and the unanswered RTSs;
#   - ACK failures (tries without an ACK): at least the tries no ACK followed on the air and
#     the unanswered RTSs, at most every retry and every frame given up;
#   - multiple retries: at most the retries that were a frame's second or later one;
#   - received fragments: no fragment goes on the air, none is counted.
# The driver takes the device's transmit counts in at each rate-adaptation sample, at most
# 500 ms apart (a tick of 100 ms more to spare): what went on the air in the last 600 ms before
# the query may not be counted yet, so each count lies between tshark's count 600 ms before
# the query and its count at the query.
#
# Usage: qxsim_statistics_check.sh QXSIM
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

if ! tshark_present; then
    unchecked "the air (tshark absent)"
    finish
fi

# run CHIP: connects over the lossy air and checks the statistics against the capture.
run() {
    local chip="$1"
    "$qxsim" connect --chip "$chip" --ssid lab --security open --loss 0.2 --pps 50 --seconds 3 \
        --air-pcap "$dir/$chip.pcap" --json >"$dir/$chip.json" 2>"$dir/$chip.err"
    check "$chip: the lossy connection runs" test "$?" = 0
    tshark -r "$dir/$chip.pcap" -Y 'wlan.fc.type_subtype != 8' -T fields -e frame.time_epoch \
        -e wlan.fc.type_subtype -e wlan.fc.retry -e wlan.ra -e wlan.ta -e wlan.seq -e wlan.fc.tods \
        -e wlan.fc.frag -e wlan.frag >"$dir/$chip.air" 2>/dev/null
    check "$chip: tshark reads the capture" test -s "$dir/$chip.air"
    check "$chip: the statistics agree with the air" python3 - "$chip" "$dir/$chip.json" "$dir/$chip.air" <<'PY'
import json, sys

chip, json_path, air_path = sys.argv[1:4]
failures = []
def check(what, ok):
    if not ok:
        failures.append(what)
        print(f"FAILED: {chip}: {what}")

ACK, CTS, RTS, PROBE_REQUEST = 0x1D, 0x1C, 0x1B, 0x04
IN_FLIGHT_S = 0.6

report = json.loads(open(json_path).read().splitlines()[0])
st = report.get("statistics")
check("the JSON carries the statistics record", st is not None)
if st is None:
    sys.exit(1)

def flag(text):
    return text in ("1", "True", "true")

frames = []
for line in open(air_path):
    f = line.rstrip("\n").split("\t")
    if len(f) < 9 or not f[1]:
        continue
    frames.append({"t": float(f[0]), "type": int(f[1], 16), "retry": flag(f[2]), "ra": f[3], "ta": f[4],
                   "seq": f[5], "tods": flag(f[6]), "more_frag": flag(f[7]), "frag": int(f[8] or 0)})
data = [f for f in frames if 0x20 <= f["type"] <= 0x2F and f["tods"]]
check(f"the station sent data frames ({len(data)})", len(data) > 50)
if not data:
    sys.exit(1)
station = data[0]["ta"]

def unicast(addr):
    return addr and int(addr.split(":")[0], 16) & 1 == 0

def answered(i, kind):
    # An answer of `kind` to the station after frame i, before the station's next transmission.
    for g in frames[i + 1:]:
        if g["ta"] == station:
            return False
        if g["type"] == kind and g["ra"] == station:
            return True
    return False

# The station's tries: its unicast data and management frames (probe requests, which it sends
# without waiting for an acknowledgement, left out), each with whether an ACK followed, and its
# RTSs that drew no CTS (a try that fails without the frame).
tries, failed_rts = [], []
for i, f in enumerate(frames):
    if f["ta"] != station or not unicast(f["ra"]):
        continue
    if f["type"] == RTS:
        if not answered(i, CTS):
            failed_rts.append(f)
    elif f["type"] < 0x10 and f["type"] != PROBE_REQUEST or 0x20 <= f["type"] <= 0x2F:
        tries.append({**f, "acked": answered(i, ACK)})
check(f"retries went on the air ({sum(t['retry'] for t in tries)})", any(t["retry"] for t in tries))

# A frame's tries: a first send and the retries of the same sequence number after it.
groups = []
for t in tries:
    if not t["retry"] or not groups or groups[-1][-1]["seq"] != t["seq"] or groups[-1][-1]["ra"] != t["ra"]:
        groups.append([t])
    else:
        groups[-1].append(t)

def count_tries(until, pick):
    return sum(1 for t in tries if t["t"] <= until and pick(t))

def count_groups(until, pick):
    return sum(1 for g in groups if g[-1]["t"] <= until and pick(g))

def count_failed_rts(until):
    return sum(1 for f in failed_rts if f["t"] <= until)

at, early = st["at"], st["at"] - IN_FLIGHT_S
def within(name, value, low, high):
    check(f"{name} {value} lies between {low} (the air {IN_FLIGHT_S} s before the query) and {high}",
          low <= value <= high)

# Every retransmission carries the Retry bit; an RTS without a CTS is a try without the frame,
# the frame's first or a retry.
retry_high = count_tries(at, lambda t: t["retry"]) + count_failed_rts(at)
within("retry", st["retry"], count_tries(early, lambda t: t["retry"]), retry_high)
never_acked = lambda g: not any(t["acked"] for t in g)
maybe_failed = lambda g: len(g) > 1 or not g[0]["acked"]
failed_high = count_groups(at, maybe_failed) + count_failed_rts(at)
within("failed", st["failed"], count_groups(early, never_acked), failed_high)
within("ack_failure", st["ack_failure"], count_tries(early, lambda t: not t["acked"]) + count_failed_rts(early),
       retry_high + failed_high)
later_retries = sum(len(g) - 2 for g in groups if g[-1]["t"] <= at and len(g) > 2)
check(f"multiple_retry {st['multiple_retry']} at most the second or later retries ({later_retries})",
      st["multiple_retry"] <= later_retries)
fragments = [f for f in frames if f["ra"] == station and (f["more_frag"] or f["frag"] > 0)]
check(f"no fragment to the station on the air ({len(fragments)}), none counted ({st['received_fragments']})",
      not fragments and st["received_fragments"] == 0)
sys.exit(1 if failures else 0)
PY
}

run C3E4
run E1F6

finish
