#!/usr/bin/env bash
# qxsim connect sweeps a link's SNR (high, 20 dB down, high again) under paced (or saturating) traffic and
# follows the rate towards the access point: the row steps down within a virtual second of
# the drop; in the last 5 s of the 15 s after each change the row is mostly at the row of the
# best goodput under the air's PER curve or next to it; the station's data frames carry, in
# radiotap, the rate of the PHY word the report shows, and each retry of a frame goes at the
# fallback rate of its previous try (the fallback registers, filled from the table's rows). On
# HT links also: a step up to a rate that loses most frames at the low SNR is taken back by the
# quick re-check, on the air within 150 ms. (On legacy rows the low SNR also brings the
# protection probe, a step up for a period that no quick re-check follows.)
#
# Usage: qxsim_rate_sweep.sh QXSIM [CHIP[:ht|:vht80][:max]...]   (default: C3E4, an older chip on
# plain tables; ":ht" joins an HT access point instead of an 11g one, ":vht80" a VHT one at 80 MHz
# on channel 36; ":max" saturates the link with --pps max instead of 200 frames a second, each
# frame holding the air for its airtime)
set -uo pipefail
qxsim="$1"
shift
chips=("$@")
[ "${#chips[@]}" -gt 0 ] || chips=(C3E4)
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

high=40
low=20
drop=5
rise=20
end=35
profile="0:$high,$drop:$high,$drop:$low,$rise:$low,$rise:$high"

# ---- refused options (exit status 2) ----
refused() {  # expected text, then the options after the chip, SSID and security
    local want="$1" err status
    shift
    err=$("$qxsim" connect --chip C3E4 --ssid lab --security open "$@" 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 2 ] && grep -qF -- "$want" <<<"$err"
}
check "a profile point without a colon is refused" refused "--snr-profile" --snr-profile "0:30,5"
check "a profile going back in time is refused" refused "--snr-profile" --snr-profile "5:30,4:20"
check "an SNR out of range is refused" refused "--snr-profile" --snr-profile "0:300"
check "--pps 0 is refused" refused "--pps" --pps 0
check "--pps with --frames is refused" refused "--frames does not apply" --pps 10 --frames 5
check "--pps max with --frames is refused" refused "--frames does not apply" --pps max --frames 5

for arg in "${chips[@]}"; do
    IFS=: read -r -a forms <<<"$arg"
    ap=()
    traffic=(--pps 200)
    for form in "${forms[@]:1}"; do
        case "$form" in
            ht) ap=(--ap ssid=lab,ht=1) ;;
            vht80) ap=(--ap ssid=lab,channel=36,vht=1,bw=80) ;;
            max) traffic=(--pps max) ;;
            *) echo "unknown chip form: $arg" >&2; exit 2 ;;
        esac
    done
    chip="${arg//:/-}"
    json="$dir/$chip.json"
    pcap="$dir/$chip.pcap"
    "$qxsim" connect --chip "${forms[0]}" --ssid lab --security open "${ap[@]}" "${traffic[@]}" --seconds "$end" \
        --snr-profile "$profile" --air-pcap "$pcap" --json >"$json" 2>"$dir/$chip.err"
    check "$chip: the sweep runs clean" test "$?" = 0
    if ! tshark_present; then
        unchecked "$chip: the frames' rates (tshark absent)"
        : >"$dir/$chip.frames"
    else
        # Every try of the station's data frames (to the distribution system): time, sequence
        # number, retry bit, HT MCS, VHT MCS, data rate.
        tshark -r "$pcap" -Y 'wlan.fc.type == 2 && wlan.fc.tods == 1' -T fields -e frame.time_epoch -e wlan.seq \
            -e wlan.fc.retry -e radiotap.mcs.index -e radiotap.vht.mcs.0 -e wlan_radio.data_rate \
            >"$dir/$chip.frames" 2>/dev/null
        check "$chip: tshark reads the station's data frames" test -s "$dir/$chip.frames"
    fi
    quick=0
    [ "${#ap[@]}" -gt 0 ] && quick=1
    QX_RATE_SWEEP_QUICK="$quick" \
        python3 - "$chip" "$json" "$dir/$chip.frames" "$drop" "$rise" "$end" <<'PY'
import json, os, sys

chip, json_path, frames_path = sys.argv[1:4]
drop, rise, end = (float(v) for v in sys.argv[4:7])
failures = []
def check(what, ok):
    if not ok:
        failures.append(what)
        print(f"FAILED: {chip}: {what}")

lines = [l for l in open(json_path) if l.startswith("{")]
report = json.loads(lines[0]) if lines else {}
rates = report.get("rates", [])
# The data phase can outlast --seconds: a frame lost while the station calibrates deaf (the
# E1F6 class's link-up set) is waited for before it is written off.
data_phase = report.get("phases", {}).get("data", end)
check("the report holds a sample every 0.5 s of the run", len(rates) == round(data_phase / 0.5))
check("samples come 0.5 s apart", all(abs(b["t"] - a["t"] - 0.5) < 1e-6 for a, b in zip(rates, rates[1:])))

# The row steps down within a virtual second of the drop.
before = [s["row"] for s in rates if s["t"] < drop]
after = [s["row"] for s in rates if drop < s["t"] <= drop + 1]
check(f"the row steps down within 1 s of the drop (rows {before[-1:]} then {after})",
      bool(before) and any(r < before[-1] for r in after))

# In the last 5 s of the 15 s after each change, most samples are at the best row or next to it.
# A sample at a change already sees the new SNR.
for change, last in ((drop, rise - 0.5), (rise, end)):
    window = [s for s in rates if change + 10 < s["t"] <= min(change + 15, last)]
    near = [s for s in window if "best_row" in s and abs(s["row"] - s["best_row"]) <= 1]
    check(f"10-15 s after {change:g} s the row is mostly at the best goodput row or a neighbour "
          f"(rows {[s['row'] for s in window]}, best {[s.get('best_row') for s in window]})",
          bool(window) and 2 * len(near) > len(window))

# The frames carry the rate of the PHY word the report shows: the last first try before each
# sample.
CCK_MBPS = [1, 2, 5.5, 11]
OFDM_MBPS = [6, 9, 12, 18, 24, 36, 48, 54]
tries = []   # (time, sequence number, retry, [HT MCS, VHT MCS, data rate])
for line in open(frames_path):
    f = line.rstrip("\n").split("\t")
    if len(f) >= 3 and f[0]:
        tries.append((float(f[0]), f[1], f[2] in ("1", "True"), f[3:]))
frames = [(t, fields) for t, _, retry, fields in tries if not retry]
def matches(sample, fields):
    ht, vht, rate = (fields + ["", "", ""])[:3]
    mode, mcs = sample["mode"], sample["mcs"]
    if mode in ("HTMIX", "HTGF"):
        return ht == str(mcs)
    if mode == "VHT":
        return vht == str(mcs)
    table = CCK_MBPS if mode == "CCK" else OFDM_MBPS
    return mcs < len(table) and rate != "" and float(rate) == table[mcs]
if frames:
    checked, wrong = 0, []
    at = 0
    for s in rates:
        while at < len(frames) and frames[at][0] <= s["clock"]:
            at += 1
        if at == 0:
            continue
        checked += 1
        if not matches(s, frames[at - 1][1]):
            wrong.append((s["t"], s["mode"], s["mcs"], frames[at - 1][1]))
    check(f"every sample's word is the rate of the frames then on the air ({wrong[:3]})",
          checked >= len(rates) - 1 and not wrong)

# Rows by the rate the air shows for them (from the samples). The fallback registers are
# filled by walking the table in order: a row whose rate differs from the row before it makes
# that row's rate the fallback of its own (the last such row wins). Each retry goes at the
# fallback of its previous try's rate, where the samples showed both rows.
def air_rate(fields):
    ht, vht, rate = (fields + ["", "", ""])[:3]
    return ("HT", ht) if ht else ("VHT", vht) if vht else ("legacy", rate)
rate_of = {}
for s in rates:
    for t, fields in frames:
        if t > s["clock"] - 0.005 and t <= s["clock"] and matches(s, fields):
            rate_of[s["row"]] = air_rate(fields)
            break
row_of = {}
for row in sorted(rate_of, reverse=True):
    row_of[rate_of[row]] = row
fallback_of = {}
for row in sorted(rate_of):
    if row - 1 in rate_of and rate_of[row - 1] != rate_of[row]:
        fallback_of[rate_of[row]] = rate_of[row - 1]
fallbacks, wrong = 0, []
for before, after in zip(tries, tries[1:]):
    if not after[2] or after[1] != before[1]:
        continue
    want = fallback_of.get(air_rate(before[3]))
    if want is None:
        continue
    fallbacks += 1
    if air_rate(after[3]) != want:
        wrong.append((after[0], air_rate(before[3]), air_rate(after[3])))
check(f"each retry goes at the fallback rate of its previous try ({fallbacks} retries, {wrong[:3]})",
      fallbacks > 0 and not wrong)

# The quick re-check takes back a step up past the best goodput row's upper neighbour at the
# low SNR: the first tries at the higher rate end within 150 ms.
if os.environ.get("QX_RATE_SWEEP_QUICK") == "1":
    start_clock = rates[0]["clock"] - rates[0]["t"]
    best_low = next(s["best_row"] for s in rates if drop < s["t"] < rise)
    low = [(t, air_rate(f)) for t, f in frames if drop + 1 <= t - start_clock < rise]
    kept = []
    at = 0
    while at < len(low):
        start, rate = low[at]
        end_at = at
        while end_at < len(low) and low[end_at][1] == rate:
            end_at += 1
        prior = low[at - 1][1] if at > 0 else None
        row = row_of.get(rate, -1)
        if prior is not None and row > row_of.get(prior, -1) and row > best_low + 1 and end_at < len(low):
            lasted = low[end_at - 1][0] - start
            if lasted > 0.15:
                kept.append((round(start, 3), prior, rate, round(lasted, 3)))
        at = end_at
    check(f"a step up at the low SNR is taken back within 150 ms (kept: {kept[:3]})", not kept)
sys.exit(1 if failures else 0)
PY
    check "$chip: the rate follows the SNR" test "$?" = 0
done

finish
