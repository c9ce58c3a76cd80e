#!/usr/bin/env bash
# qxsim connect to an access point that fragments (--ap ...,frag=500) on an older chip and an
# E1F6-class chip, under CCMP, WEP and TKIP, with an air capture. Each 1500-byte Ethernet frame
# the station sends comes back from the access point as an MSDU of 1494 bytes (its LLC/SNAP
# header in place of the Ethernet header; under TKIP 8 bytes of Michael MIC more), so it must
# leave in ceil(MSDU / 500) fragments. Checked:
#   - every frame comes back to the host, whole (the scenario's frame counts, nothing lost);
#   - tshark sees each MSDU of the access point to the station in those fragments: one
#     sequence number, fragment numbers 0, 1, ..., More Fragments (wlan.fc.frag) on all but the
#     last, every one protected under a protected mode;
#   - the received-fragment count of OID_802_11_STATISTICS moved by the fragments the air
#     carried to the station before the query (no loss: no retry, each taken once), and by the
#     fragments of every frame the scenario sent;
#   - a threshold out of range (or odd) is refused by name, exit status 2.
#
# Usage: qxsim_fragment_check.sh QXSIM
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# A threshold out of range, or odd, ends the run before it starts, naming the key.
for bad in 255 2348 501; do
    err=$("$qxsim" connect --chip C8F1 --ssid lab --security open --ap "ssid=lab,frag=$bad" 2>&1 >/dev/null)
    status=$?
    check "frag=$bad: refused with exit 2 ($status)" test "$status" = 2
    check "frag=$bad: the message names the key" grep -q "key 'frag'" <<<"$err"
done

if ! tshark_present; then
    unchecked "the air (tshark absent)"
    finish
fi

frames=12
threshold=500

# run CHIP MODE: connects through the fragmenting access point and checks the air and the
# statistics record.
run() {
    local chip="$1" mode="$2" secret="" ap="ssid=lab,security=$2,frag=$threshold"
    local -a credentials=()
    case "$mode" in
        wep) secret="abcde"; credentials=(--key "$secret") ;;
        wpa2-ccmp | wpa-tkip) secret="fragment lab"; credentials=(--passphrase "$secret") ;;
    esac
    [ -z "$secret" ] || ap="$ap,passphrase=$secret"
    local name="$chip-$mode"
    "$qxsim" connect --chip "$chip" --ssid lab --security "$mode" "${credentials[@]}" --ap "$ap" \
        --frames "$frames" --air-pcap "$dir/$name.pcap" --json >"$dir/$name.json" 2>"$dir/$name.err"
    check "$name: the connection runs" test "$?" = 0
    tshark -r "$dir/$name.pcap" -Y 'wlan.fc.type == 2 && wlan.fc.fromds == 1' -T fields -e frame.time_epoch \
        -e wlan.fc.retry -e wlan.ta -e wlan.ra -e wlan.seq -e wlan.frag -e wlan.fc.frag -e wlan.fc.protected \
        >"$dir/$name.air" 2>/dev/null
    check "$name: tshark reads the capture" test -s "$dir/$name.air"
    check "$name: the fragments agree with the air and the statistics" python3 - "$name" "$mode" "$frames" \
        "$threshold" "$dir/$name.json" "$dir/$name.air" <<'PY'
import json, math, sys

name, mode, frames, threshold, json_path, air_path = sys.argv[1:7]
frames, threshold = int(frames), int(threshold)
failures = []
def check(what, ok):
    if not ok:
        failures.append(what)
        print(f"FAILED: {name}: {what}")

ETHERNET_FRAME, ETHERNET_HEADER, LLC_SNAP, MICHAEL = 1500, 14, 8, 8
msdu = ETHERNET_FRAME - ETHERNET_HEADER + LLC_SNAP + (MICHAEL if mode == "wpa-tkip" else 0)
per_msdu = math.ceil(msdu / threshold)

report = json.loads(open(json_path).read().splitlines()[0])
check(f"{frames} frames each way, none lost ({report['tx_frames']}/{report['rx_frames']}, "
      f"lost {report['lost']})",
      report["tx_frames"] == frames and report["rx_frames"] == frames and report["lost"] == 0)
st = report.get("statistics")
check("the JSON carries the statistics record", st is not None)
if st is None:
    sys.exit(1)

def flag(text):
    return text in ("1", "True", "true")

air = []
for line in open(air_path):
    f = line.rstrip("\n").split("\t")
    if len(f) < 8 or not f[4]:
        continue
    air.append({"t": float(f[0]), "retry": flag(f[1]), "ta": f[2], "ra": f[3], "seq": int(f[4]),
                "frag": int(f[5] or 0), "more": flag(f[6]), "protected": flag(f[7])})
check("no retry on the air", not any(f["retry"] for f in air))
fragments = [f for f in air if f["more"] or f["frag"] > 0]
by_seq = {}
for f in fragments:
    by_seq.setdefault((f["ta"], f["ra"], f["seq"]), []).append(f)
check(f"the {frames} answers went in fragments ({len(by_seq)} fragmented MSDUs)", len(by_seq) == frames)
for (ta, ra, seq), group in sorted(by_seq.items()):
    numbers = [f["frag"] for f in group]
    more = [f["more"] for f in group]
    check(f"sequence {seq}: fragments {numbers}, {per_msdu} numbered from 0",
          numbers == list(range(per_msdu)))
    check(f"sequence {seq}: More Fragments {more} on all but the last", more == [True] * (len(group) - 1) + [False])
    if mode != "open":
        check(f"sequence {seq}: every fragment protected", all(f["protected"] for f in group))

before_query = sum(1 for f in fragments if f["t"] <= st["at"])
check(f"received_fragments {st['received_fragments']}: the {before_query} fragments on the air before the query, "
      f"{frames} x {per_msdu}",
      st["received_fragments"] == before_query == frames * per_msdu)
sys.exit(1 if failures else 0)
PY
}

for chip in C8F1 E1F6; do
    for mode in wpa2-ccmp wep wpa-tkip; do
        run "$chip" "$mode"
    done
done

finish
