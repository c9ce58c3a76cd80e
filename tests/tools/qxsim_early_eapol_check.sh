#!/usr/bin/env bash
# The 4-way handshake right after the association, on two older chips and two E1xx chips, with
# the host's supplicant and with the driver's. The access point sends message 1 with its
# association response and again every second until it is answered; the EAPOL frames that
# reach the station between the accepted association response and the end of link up are
# held, the latest replacing the earlier, and handed up once when link up ends. On the air:
#   - every message 2 answers a message 1 of its own (no replay counter is answered twice);
#   - with the host's supplicant, exactly one message 2: the held frame goes up once, and the
#     copies the access point repeated during link up are not answered again;
#   - one message 3 and one message 4, in that order, after the message 2s;
#   - message 4 within 1.5 s of the association response: a message 1 that arrives with the
#     association response, before it is accepted, is dropped, and the access point repeats it
#     a second later.
# The time from the association response to message 4 is printed for each run.
#
# Usage: qxsim_early_eapol_check.sh QXSIM
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

if ! tshark_present; then
    unchecked "the handshake on the air (tshark absent)"
    finish
fi

for chip in C3E4 C8F1 E1A4 E1F6; do
    for supplicant in os driver; do
        what="$chip, $supplicant supplicant"
        capture="$dir/$chip-$supplicant.pcap"
        "$qxsim" connect --chip "$chip" --ssid lab --security wpa2-ccmp --passphrase 'correct horse battery' \
            --supplicant "$supplicant" --frames 2 --json --air-pcap "$capture" >"$dir/out.json" 2>"$dir/err"
        check "$what: the run passes" test "$?" = 0
        # Association responses (subtype 1) and EAPOL-Key messages: time, subtype, message, replay counter.
        tshark -r "$capture" -Y 'wlan.fc.type_subtype == 1 || wlan_rsna_eapol.keydes.msgnr' -T fields \
            -e frame.time_relative -e wlan.fc.type_subtype -e wlan_rsna_eapol.keydes.msgnr \
            -e eapol.keydes.replay_counter >"$dir/air" 2>/dev/null
        check "$what: the handshake on the air" python3 - "$what" "$dir/air" "$supplicant" <<'PY'
import sys

what, path, supplicant = sys.argv[1:4]
BOUND_S = 1.5
rows = [l.rstrip("\n").split("\t") for l in open(path) if l.strip()]
assoc = [float(r[0]) for r in rows if r[1] == "0x0001"]
keys = [(float(r[0]), int(r[2]), r[3]) for r in rows if len(r) > 3 and r[2]]
failed = []
def check(text, ok):
    if not ok:
        failed.append(text)
        print(f"FAILED: {what}: {text}")

check("one association response", len(assoc) == 1)
msg2 = [k for k in keys if k[1] == 2]
msg3 = [k for k in keys if k[1] == 3]
msg4 = [k for k in keys if k[1] == 4]
counters = [k[2] for k in msg2]
check(f"each message 2 answers its own message 1 (replay counters {counters})", len(set(counters)) == len(counters))
sent1 = {k[2] for k in keys if k[1] == 1}
check("each message 2 answers a message 1 the AP sent", set(counters) <= sent1)
if supplicant == "os":
    check(f"one message 2 ({len(msg2)})", len(msg2) == 1)
check(f"one message 3 and one message 4 ({len(msg3)}, {len(msg4)})", len(msg3) == 1 and len(msg4) == 1)
if msg2 and msg3 and msg4 and assoc:
    check("messages 2, 3, 4 in order", msg2[-1][0] <= msg3[0][0] <= msg4[0][0])
    took = msg4[0][0] - assoc[0]
    print(f"{what}: association response to message 4: {took:.3f} s")
    check(f"message 4 within {BOUND_S} s of the association response ({took:.3f} s)", took <= BOUND_S)
sys.exit(1 if failed else 0)
PY
    done
done
finish
