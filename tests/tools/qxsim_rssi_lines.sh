#!/usr/bin/env bash
# At 15 frames a second or fewer the rate switching takes the row from the RSSI lines: qxsim
# connect joins an HT access point (for E1F6 also a 20 MHz VHT one on channel 36, for C3E4 also
# an 11g one), sends 10 frames a second each way at a constant SNR, and after the first 3 s
# every 0.5 s sample must show the row of the line that the sample's AvgRssi names, for each
# chip and table group below. AvgRssi is worked out here from the
# receive chains' averages the report shows, by the receive-path count: 3 paths average the
# three chains (truncated toward zero), 2 paths take the smaller of chains 0 and 1 on the E1F6
# class and (r0 + r1) >> 1 elsewhere, 1 path takes chain 0.
#
# The lines and rows are written by hand from the lines of each group and the rows of the
# table the chip selects on this link (a slot is the last row of its rate; an empty slot's
# line is skipped; the default takes row 0 when its slot is empty):
#   E1A4, RateTableAgsHt1S (one candidate, base 0 at 20 MHz): M7 (64) row 10 (the short-GI
#     MCS 7 row overwrites row 9), M6 (66) row 8, M5 (70) row 7, M4 (73) row 6, M3 (77) row 5,
#     M2 (79) row 4, M1 (81) row 3, M0 (83) row 2, CCK2 (84) empty, CCK1 (86) row 1, else CCK0
#     row 0.
#   E1F6, RateTableAgsHt2S (two candidates, base -3 on this chip plus the AGS offset): [69]
#     V2MCS9, V2MCS8 (empty in an HT table), M15 row 12; M14 (71) row 10, M13 (74) row 9,
#     M12 (76) row 8, M11 (80) row 7, M10 (82) empty, M0 (83) row 2, CCK2 (84) empty, CCK1
#     (86) row 1, CCK0 (89) row 0 (a slot holding 0 is empty), M9 (87) empty, else M8, empty:
#     row 0.
#   E1F6, RateTableAgsVht2S20 (two candidates, base -6 on this chip plus the AGS offset): [69]
#     V2MCS9 (no MCS 9 row at 20 MHz), V2MCS8 row 11 (the short-GI two-stream MCS 8 row
#     overwrites row 10; the access point and the chip agree on two-stream 256-QAM), M15 row 9;
#     M14 (71) row 8, M13 (74) row 7, M12 (76) row 6, M11 (80) row 5, M10 (82) empty, M0 (83)
#     row 0 (empty), no CCK rows, M9 (87) empty, else M8, empty: row 0.
#   C8F1, RateTableAgsHt2S (two candidates, no base, no offset): M15 (69) row 12, M14 (71)
#     row 10, M13 (74) row 9, M12 (76) row 8, M11 (80) row 7, M10 (82) and M9 (87) empty, else
#     M8, empty: row 0.
#   C3E4, RateTableHt1SMixed (plain, the one-stream case, offset D 5 on 2.4 GHz without the
#     external-LNA bit): M7 (> D-72) row 11 (the long-GI MCS 7 row; short GI is not slotted),
#     M6 (> D-74) row 10, M5 (> D-77) row 9, M4 (> D-79) row 8, M3 (> D-81) row 7, M2
#     (> D-83) row 6, M1 (> D-86) row 5, else M0 row 4. The plain rule only runs while the
#     current row's MCS is above 3, so only the lines naming MCS 4 or more are checked.
#   C3E4 on an 11g access point, RateTableCckOfdm (plain, any other table, no offset): M7
#     (> -70) row 11, M6 (> -74) row 10, M5 (> -78) row 9, M4 (> -82) row 8 (M4 is not empty,
#     so the CCK3 line is passed over), M3 (> -85) row 7, M2 (> -87) row 6, M1 (> -90) row 4,
#     else M0 row 3 (OFDM rows slot by their rate index; CCK rows fill CCK0-CCK3 only).
#
# RSSI on the simulated air: each SNR gives one steady AvgRssi (no jitter seen over 10 s once
# the averages settle in the first second), so the SNRs below keep it 2 dB or more from any
# value that names another line (a 1 dB change still names the same one); the check fails a
# sample nearer than that. The chains differ by chip at one SNR: chain 0 is SNR - 116 dB on
# E1A4 and C3E4, SNR - 112 dB on C8F1 (the air's SNR - 95 less the board's LNA gain and chain
# offset), SNR - 94 dB on E1F6 (2.4 GHz, no LNA gain in its conversion), and C8F1's third chain
# stays at -99 dBm: the simulated device reports two chains, and the three-path average counts
# the third as -99.
#
# What SecondTotal counts: the station's own transmissions (success, retry and fail from the
# MAC's statistics registers); the frames it receives do not count. At 10 frames a second
# with few losses that is about 10 a second; each sample's last whole second must be 15 or
# fewer, else the PER decision ran and the sample is not one of the RSSI lines.
#
# E1F6 is checked at the top line only: its RSSI is about 20 dB above the other chips' at one
# SNR, so its lower lines fall at SNRs where the two-stream rows they name lose most frames,
# the retries lift SecondTotal above 15 and the AGS offset climbs. Its one-candidate lines need
# a one-stream access point, which qxsim does not offer.
#
# Usage: qxsim_rssi_lines.sh QXSIM
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

seconds=8
# chip, access point (ht: 2.4 GHz HT; vht: 20 MHz VHT on channel 36; g: 11g), SNR (dB), the
# line the AvgRssi lands on and its row, by hand.
points=(
    "E1A4 ht 56 M7 10"       # AvgRssi -60
    "E1A4 ht 48 M5 7"        # -68
    "E1A4 ht 41 M3 5"        # -75
    "E1A4 ht 26 CCK0 0"      # -90
    "E1F6 ht 40 M15 12"      # min(-54, -55) = -55
    "E1F6 vht 40 V2MCS8 11"  # min(-53, -54) = -54
    "C8F1 ht 60 M15 12"      # (-52 - 51 - 99) / 3 = -67
    "C8F1 ht 44 M11 7"       # (-68 - 67 - 99) / 3 = -78
    "C8F1 ht 34 M8 0"        # (-78 - 77 - 99) / 3 = -84, M9 empty, default M8 empty
    "C3E4 ht 55 M7 11"       # (-61 - 60) >> 1 = -61
    "C3E4 g 55 M7 11"        # -61
    "C3E4 g 41 M5 9"         # (-75 - 74) >> 1 = -75
    "C3E4 g 36 M4 8"         # (-80 - 79) >> 1 = -80
)

for point in "${points[@]}"; do
    read -r chip ap snr line row <<<"$point"
    ap_options=ssid=lab,ht=1
    [ "$ap" = vht ] && ap_options=ssid=lab,ht=1,vht=1,channel=36
    [ "$ap" = g ] && ap_options=ssid=lab
    name="$chip-$ap-$snr"
    json="$dir/$name.json"
    "$qxsim" connect --chip "$chip" --ssid lab --security open --ap "$ap_options" --pps 10 --seconds "$seconds" \
        --snr-profile "0:$snr" --json >"$json" 2>"$dir/$name.err"
    check "$chip ($ap) at $snr dB: the run is clean" test "$?" = 0
    python3 - "$chip" "$ap" "$snr" "$line" "$row" "$json" "$seconds" <<'PY'
import json, sys

chip, ap, snr, want_line, want_row, json_path, seconds = sys.argv[1:8]
want_row, seconds = int(want_row), float(seconds)
failures = []
def check(what, ok):
    if not ok:
        failures.append(what)
        print(f"FAILED: {chip} ({ap}) at {snr} dB: {what}")

# Lines in order, (slot, K, row): a line applies when r > base - K and its slot is not empty
# (row None). Plain lines give the threshold itself. Then the default's row.
AGS_HT1S_E1A4 = [("M7", 64, 10), ("M6", 66, 8), ("M5", 70, 7), ("M4", 73, 6), ("M3", 77, 5), ("M2", 79, 4),
                 ("M1", 81, 3), ("M0", 83, 2), ("CCK2", 84, None), ("CCK1", 86, 1)], ("CCK0", 0)
AGS_HT2S_E1F6 = [("M15", 69, 12), ("M14", 71, 10), ("M13", 74, 9), ("M12", 76, 8), ("M11", 80, 7),
                 ("M10", 82, None), ("M0", 83, 2), ("CCK2", 84, None), ("CCK1", 86, 1), ("CCK0", 89, None),
                 ("M9", 87, None)], ("M8", 0)
AGS_VHT2S20_E1F6 = [("V2MCS8", 69, 11), ("M15", 69, 9), ("M14", 71, 8), ("M13", 74, 7), ("M12", 76, 6),
                    ("M11", 80, 5), ("M10", 82, None), ("M0", 83, None), ("CCK2", 84, None), ("CCK1", 86, None),
                    ("CCK0", 89, None), ("M9", 87, None)], ("M8", 0)
AGS_HT2S_C8F1 = [("M15", 69, 12), ("M14", 71, 10), ("M13", 74, 9), ("M12", 76, 8), ("M11", 80, 7),
                 ("M10", 82, None), ("M9", 87, None)], ("M8", 0)
PLAIN_CCK_OFDM = [("M7", 70, 11), ("M6", 74, 10), ("M5", 78, 9), ("M4", 82, 8), ("M3", 85, 7), ("M2", 87, 6),
                  ("M1", 90, 4)], ("M0", 3)
PLAIN_HT1S_MIXED_D = 5
PLAIN_HT1S_MIXED = [("M7", 72 - PLAIN_HT1S_MIXED_D, 11), ("M6", 74 - PLAIN_HT1S_MIXED_D, 10),
                    ("M5", 77 - PLAIN_HT1S_MIXED_D, 9), ("M4", 79 - PLAIN_HT1S_MIXED_D, 8),
                    ("M3", 81 - PLAIN_HT1S_MIXED_D, 7), ("M2", 83 - PLAIN_HT1S_MIXED_D, 6),
                    ("M1", 86 - PLAIN_HT1S_MIXED_D, 5)], ("M0", 4)

def avg_rssi(s):
    r0, r1, r2 = s["rssi"]
    paths = s["rx_paths"]
    if paths == 3:
        return int((r0 + r1 + r2) / 3)   # truncated toward zero
    if paths == 2:
        return min(r0, r1) if chip == "E1F6" else (r0 + r1) >> 1
    return r0

def lines_of(s):
    if chip == "E1A4":
        return AGS_HT1S_E1A4, 0
    if chip == "E1F6" and ap == "vht":
        return AGS_VHT2S20_E1F6, -6 + s["ags_rssi_offset"]
    if chip == "E1F6":
        return AGS_HT2S_E1F6, -3 + s["ags_rssi_offset"]
    if chip == "C8F1":
        return AGS_HT2S_C8F1, 0
    if ap == "g":
        return PLAIN_CCK_OFDM, 0
    return PLAIN_HT1S_MIXED, 0

def named(r, lines, base):
    """The line r names, its row and the change (dB) of r that would name another line."""
    lines, default = lines
    upper = None   # the lowest threshold of the earlier lines, which r does not pass
    for slot, k, row in lines:
        if row is None:
            continue
        threshold = base - k
        if r > threshold:
            edge = r - threshold
            if upper is not None:
                edge = min(edge, upper + 1 - r)
            return slot, row, edge
        upper = threshold if upper is None else min(upper, threshold)
    return default[0], default[1], (upper + 1 - r) if upper is not None else 99

report_lines = [l for l in open(json_path) if l.startswith('{"chip"')]
check("the report is read", len(report_lines) == 1)
rates = json.loads(report_lines[0]).get("rates", []) if report_lines else []
late = [s for s in rates if s["t"] >= 3]
check(f"samples after 3 s ({len(late)})", len(late) >= int((seconds - 3) / 0.5))
for s in late:
    r = avg_rssi(s)
    lines, base = lines_of(s)
    slot, row, edge = named(r, lines, base)
    check(f"at {s['t']} s the last second holds 15 transmissions or fewer ({s['last_second_tx']})",
          s["last_second_tx"] <= 15)
    check(f"at {s['t']} s AvgRssi {r} names line {want_line} (it names {slot})", slot == want_line)
    check(f"at {s['t']} s AvgRssi {r} stays in its line within 1 dB ({edge} dB to the next)", edge >= 2)
    check(f"at {s['t']} s the row is {row} of line {slot} (it is {s['row']}, {s['mode']} MCS {s['mcs']})",
          s["row"] == row == want_row)
sys.exit(1 if failures else 0)
PY
    check "$chip ($ap) at $snr dB: the row is the one the RSSI lines name" test "$?" = 0
done

finish
