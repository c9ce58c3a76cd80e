#!/usr/bin/env bash
# qxsim bringup reports, for every chip's factory board, the wireless mode initialise applied,
# the scan channel list of the board's country regions and the legacy rate lists of the mode.
# The expected values are written from the chips' boards and the wireless-mode rules, the
# regional channel lists and the 802.11 rate sets, not from the driver.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

seq_list() {  # first last step: the channels, comma-separated
    seq -s, "$1" "$3" "$2"
}

# Regional channel lists: 2.4 GHz regions 0 (1-11), 1 (1-13), 5 (1-14); 5 GHz region 1 (the
# lower band and 100-140), 6 (36-48), 9 (the lower band, 100-116, 132-140 and the upper band),
# 12 (as region 1).
r24_0=$(seq_list 1 11 1)
r24_1=$(seq_list 1 13 1)
r24_5=$(seq_list 1 14 1)
r5_1="$(seq_list 36 64 4),$(seq_list 100 140 4)"
r5_6=$(seq_list 36 48 4)
r5_9="$(seq_list 36 64 4),$(seq_list 100 116 4),$(seq_list 132 140 4),$(seq_list 149 165 4)"
r5_12="$r5_1"
reverse() {  # a comma-separated list, last first
    tr ',' '\n' <<<"$1" | tac | paste -sd,
}

# Every board's default mode is a mode of the 11b/g rate set: 1, 2, 5.5 and 11 Mb/s basic.
bg_rates='"supported_rates":[1,2,5.5,11,9,18,36,54],"extended_rates":[6,12,24,48],"basic_rates":[1,2,5.5,11]'

# chip, wireless mode, channels. The mode without a registry value: 11b/g/n on the 2.4 GHz-only
# boards; 11a/b/g/n on C8D3, C8F1, D6BC, E1C7 and E100; 11a/b/g/n/ac on the VHT chips E1A8,
# E1B3, E1B5, E1D9, E1F6. The boards whose radio is limited (RF IC 6: C5A1, C5A3) run 11b/g.
# Regions from the boards: (1, 1) on the older chips, C8D3 (5, 12), C8F1 and the Jx4x chips
# (0, 9), E1A4 (1, 0), the E1F6 class (1, 6). The E1F6-class chips on USB 3 (E1A8, E1B5,
# E1F6) scan their list in reverse.
expected=(
    "C3D1 PHYMODE_B_G_N $r24_1"
    "C3E4 PHYMODE_B_G_N $r24_1"
    "C3E8 PHYMODE_B_G_N $r24_1"
    "C5A1 PHYMODE_B_G $r24_1"
    "C5A3 PHYMODE_B_G $r24_1"
    "C5A9 PHYMODE_B_G_N $r24_1"
    "C6B8 PHYMODE_B_G_N $r24_1"
    "C8D3 PHYMODE_A_B_G_N $r24_5,$r5_12"
    "C8F1 PHYMODE_A_B_G_N $r24_0,$r5_9"
    "D4B8 PHYMODE_B_G_N $r24_1"
    "D4BC PHYMODE_B_G_N $r24_1"
    "D6BC PHYMODE_A_B_G_N $r24_1,$r5_1"
    "E1A4 PHYMODE_B_G_N $r24_1"
    "E1A8 PHYMODE_A_B_G_N_AC $(reverse "$r24_1,$r5_6")"
    "E1B3 PHYMODE_A_B_G_N_AC $r24_0,$r5_9"
    "E1B5 PHYMODE_A_B_G_N_AC $(reverse "$r24_1,$r5_6")"
    "E1C7 PHYMODE_A_B_G_N $r24_1,$r5_6"
    "E1D9 PHYMODE_A_B_G_N_AC $r24_0,$r5_9"
    "E1F6 PHYMODE_A_B_G_N_AC $(reverse "$r24_1,$r5_6")"
    "E100 PHYMODE_A_B_G_N $r24_1,$r5_6"
)

"$qxsim" bringup --chip all --seconds 1 --json >"$dir/all.json"
status=$?
cat "$dir/all.json"
check "no chip fails" test "$status" -eq 0
check "every chip of the list is reported" test "$(grep -c '"chip":' "$dir/all.json")" -eq "${#expected[@]}"
for row in "${expected[@]}"; do
    read -r chip mode channels <<<"$row"
    line=$(grep "\"chip\":\"$chip\"" "$dir/all.json")
    check "$chip applies $mode" grep -q "\"phy_mode\":\"$mode\"" <<<"$line"
    check "$chip scans channels $channels" grep -q "\"channels\":\[$channels\]" <<<"$line"
    check "$chip has the 11b/g rate lists" grep -qF "$bg_rates" <<<"$line"
done

# A registry mode: 11a on the dual-band C8D3 leaves the 5 GHz channels and the 11a rates
# (6, 12 and 24 Mb/s basic); the 2.4 GHz-only C3D1 falls back to 11b/g.
printf 'WirelessMode = 2\n' >"$dir/a.reg"
"$qxsim" bringup --chip C8D3 --chip C3D1 --seconds 1 --json --registry "$dir/a.reg" >"$dir/a.json"
check "11a: no chip fails" test $? -eq 0
line=$(grep '"chip":"C8D3"' "$dir/a.json")
check "C8D3 in 11a" grep -q '"phy_mode":"PHYMODE_A"' <<<"$line"
check "C8D3 in 11a scans 5 GHz only" grep -q "\"channels\":\[$r5_12\]" <<<"$line"
check "C8D3 in 11a has the 11a rates" grep -qF \
    '"supported_rates":[6,9,12,18,24,36,48,54],"extended_rates":[],"basic_rates":[6,12,24]' <<<"$line"
line=$(grep '"chip":"C3D1"' "$dir/a.json")
check "C3D1 takes 11b/g for 11a" grep -q '"phy_mode":"PHYMODE_B_G"' <<<"$line"
check "C3D1 keeps the 11b/g rates" grep -qF "$bg_rates" <<<"$line"

# The text report shows them too.
out=$("$qxsim" bringup --chip C3D1 --seconds 1 --registry "$dir/a.reg")
echo "$out"
check "text: mode and channels" grep -q "mode PHYMODE_B_G; channels 1 2 3 4 5 6 7 8 9 10 11 12 13$" <<<"$out"
check "text: rates" grep -qF "rates (Mb/s): supported [1,2,5.5,11,9,18,36,54] extended [6,12,24,48] basic [1,2,5.5,11]" <<<"$out"

finish
