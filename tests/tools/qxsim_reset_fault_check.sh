#!/usr/bin/env bash
# qxsim connect --fault reset@S: a device recovery during the 4-way handshake, on an older chip
# and an E1F6-class chip. A first run without the fault gives the timeline: the second of the
# association response on the air; the fault comes half a second later, while message 1 waits
# for its answer. The run with the fault must then pass: the recovery fired and the device saw
# its device commands (the reset), the link came back secured and the frames went each way,
# every MLME buffer sits on one pool list once (in use + free = distinct = total), nothing
# leaked (the ASan build fails the run on any memory error). Bad values of --fault are refused
# with exit 2 and a reason naming the option.
#
# Usage: qxsim_reset_fault_check.sh QXSIM
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

common=(--ssid lab --security wpa2-ccmp --passphrase 'correct horse battery' --frames 10)

for bad in reset@-1 reset@abc reset reset@ reboot@1 reset@1e9; do
    "$qxsim" connect --chip C3E4 "${common[@]}" --fault "$bad" >"$dir/out" 2>"$dir/err"
    status=$?
    check "--fault $bad: exit 2" test "$status" = 2
    check "--fault $bad: the reason names --fault" grep -q -- '--fault' "$dir/err"
done

if ! tshark_present; then
    unchecked "the timeline of the handshake (tshark absent)"
    finish
fi

for chip in C3E4 E1F6; do
    "$qxsim" connect --chip "$chip" "${common[@]}" --air-pcap "$dir/$chip.pcap" --json >"$dir/$chip.base" 2>&1
    check "$chip: the run without the fault passes" test "$?" = 0
    assoc=$(tshark -r "$dir/$chip.pcap" -Y 'wlan.fc.type_subtype == 1' -T fields -e frame.time_epoch 2>/dev/null | head -1)
    check "$chip: an association response on the air" test -n "$assoc"
    [ -n "$assoc" ] || continue
    at=$(python3 -c "print(f'{$assoc + 0.5:.3f}')")
    "$qxsim" connect --chip "$chip" "${common[@]}" --fault "reset@$at" --json >"$dir/$chip.json" 2>"$dir/$chip.err"
    status=$?
    check "$chip: the run with a recovery at $at s passes (exit $status: $(head -c 300 "$dir/$chip.err"))" test "$status" = 0
    check "$chip: the report after the recovery at $at s" python3 - "$chip" "$dir/$chip.json" <<'PY'
import json, sys

chip, path = sys.argv[1:3]
r = json.loads(open(path).read().splitlines()[0])
failed = []
def check(what, ok):
    if not ok:
        failed.append(what)
        print(f"FAILED: {chip}: {what}")

fault = r.get("fault", {})
check("the fault fired", fault.get("fired") is True)
check(f"the device saw the recovery's device commands ({fault.get('device_commands')})",
      fault.get("device_commands", 0) >= 1)
check("the link came back secured", r.get("connected") is True and r.get("secured") is True)
check("10 frames each way, none lost", (r.get("tx_frames"), r.get("rx_frames"), r.get("lost")) == (10, 10, 0))
pool = r.get("mlme_pool", {})
check(f"the MLME pool balances ({pool})",
      pool.get("total", 0) > 0 and pool.get("in_use", -1) + pool.get("free", -1) == pool.get("total")
      and pool.get("distinct") == pool.get("total"))
check("nothing leaked", (r.get("leaked_bytes"), r.get("threads_left")) == (0, 0))
sys.exit(1 if failed else 0)
PY
done
finish
