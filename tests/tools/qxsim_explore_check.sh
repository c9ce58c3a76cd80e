#!/usr/bin/env bash
# qxsim explore end to end: a sweep whose bring-ups fail as asked passes in one group; a sweep
# whose every run fails exits non-zero, names its lowest seed and a command that replays
# the same failure.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"

# Expected failures: stage 5's fault makes both bring-ups fail at stage 5, as asked.
out=$("$qxsim" explore --verb bringup --chip C3E4 --chip E1F6 --fail-stage 5 --seeds 10..13 --jobs 3)
status=$?
echo "$out"
check "expected failures pass" test "$status" -eq 0
check "one group of all four seeds" grep -qx '4 seeds pass: 10..13' <<<"$out"
check "no failing seed named" bash -c '! grep -q "first failing seed" <<<"$1"' _ "$out"

# An unexpected failure in every seed: the registry file is missing.
out=$("$qxsim" explore --verb bringup --chip C3E4 --registry /nonexistent/qxsim.reg --seeds 5..9 --jobs 4)
status=$?
echo "$out"
check "a failing sweep exits non-zero" test "$status" -ne 0
check "one failing group of all five seeds" grep -qx '5 seeds FAIL: 5..9' <<<"$out"
check "the lowest seed is named" grep -qx 'first failing seed: 5' <<<"$out"
replay=$(sed -n 's/^replay: //p' <<<"$out")
check "the replay command names the seed" grep -q -- '--seed 5\b' <<<"$replay"
eval "$replay" >/dev/null 2>&1
replayed=$?
check "the replay fails as the sweep's child did (exit 2)" test "$replayed" -eq 2

# Run options reach every child: --mcu-ignore as given (the id in hexadecimal), after --loss.
out=$("$qxsim" explore --verb bringup --chip C3E4 --registry /nonexistent/qxsim.reg --seeds 3..3 \
      --mcu-ignore 31:3 --mcu-ignore 30 --loss 0.5)
echo "$out"
replay=$(sed -n 's/^replay: //p' <<<"$out")
check "the replay passes each --mcu-ignore on" grep -q -- '--mcu-ignore 31:0x3 --mcu-ignore 30 ' <<<"$replay"

finish
