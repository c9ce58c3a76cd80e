#!/usr/bin/env bash
# qxsim oid register peek and poke, one script per chip (an older chip, C8F1, E1A4 and the
# E1F6 class): each row of the table below peeks (query) or pokes (set) one register through
# OID_QX_HARDWARE_REGISTER, and the device must have carried out exactly the access the row
# names, in that direction, or none at all. Accesses outside the MAC space must be exactly the
# expected one; a MAC or Ext1 register must be covered by 32 bits of access in that direction.
# A poke runs later on the command thread: its window is the set line and the wait after it.
# A poke of a configuration word on a chip that keeps them in the eFuse is a logical eFuse
# write: the device sees the logical read of the block, then the programs of the physical block
# and of its block-map byte; a word that would have to clear bits moves the block to a free one
# (the old map byte retired, the whole block and its new map byte programmed).
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# C8F1's running firmware reports the installed-firmware mode, so its configuration words are
# read from the eFuse (the 16-byte block that holds the word).
# The last column checks a peek's answer: sent (success, the record's value as sent), low
# (success, the value's upper three bytes as sent), invalid (NDIS_STATUS_INVALID_DATA, value as
# sent), value:HEX (success, the record's value), - (not checked here).
# op: peek, poke (value 0x11223344) or poke=VALUE. expected: SPACE/bank/address/width, or none,
# or an ordered sequence of SPACE/bank/address/width/r|w (xN: N times in a row) joined by "+",
# which must be exactly the accesses outside the MAC space.
# The simulated eFuse holds the programmed logical blocks in the lowest physical blocks; the
# driver takes a free block from the top of the block map (newer chips: 30 blocks, map bytes
# 480-509, so block 29 at 0x1d0 with its map byte in the block at 0x1f0; C8F1: 60 blocks, map
# bytes 960-1019, block 59 at 0x3b0, map block 0x3f0). Logical block 0x1e0 is not programmed on either.
# chip op    kind address     expected: SPACE/bank/address/width, or none  answer
cat >"$dir/table" <<'TABLE'
C3D1  peek  0  0x00001000  MAC/0/0x1000/32        -
C3D1  peek  0  0x00051004  MAC/0/0x1004/32        -
C3D1  peek  0  0x00F30010  none                   sent
C3D1  peek  0  0x00F10010  none                   sent
C3D1  peek  0  0xFF200010  none                   -
C3D1  peek  0  0xFF100010  none                   sent
C3D1  peek  0  0xFF000000  none                   -
C3D1  peek  1  0x00000111  BBP/0/0x11/8           -
C3D1  peek  2  0x00000005  none                   sent
C3D1  peek  3  0x00010010  EEPROM/0/0x10/16       -
C3D1  peek  4  0x00000010  none                   invalid
C3D1  poke  0  0x00F30020  MAC/0/0x20/32          -
C3D1  poke  0  0xFF200010  none                   -
C3D1  poke  1  0x00000022  BBP/0/0x22/8           -
C3D1  poke  2  0x00000005  none                   -
C3D1  poke  3  0x00000020  EEPROM/0/0x20/16       -
C3D1  poke  4  0x00000010  none                   -
C8F1  peek  0  0x00001000  MAC/0/0x1000/32        -
C8F1  peek  1  0x000000FE  BBP/0/0xfe/8           -
C8F1  peek  2  0x00000005  RF/0/0x5/8             -
C8F1  peek  2  0x0000003F  RF/0/0x3f/8            -
C8F1  peek  2  0x00000040  none                   -
C8F1  poke  2  0x00000107  RF/0/0x7/8             -
C8F1  peek  3  0x000003FE  EFUSE/0/0x3f0/128      -
C8F1  peek  3  0x00000400  none                   -
C8F1  poke  0  0x00F10020  MAC/0/0x20/32          -
E1A4  peek  0  0x00051004  MAC/0/0x1004/32        -
E1A4  peek  0  0xFF200010  EXT1/0/0x10/32         -
E1A4  poke  0  0xFF200014  EXT1/0/0x14/32         -
E1A4  peek  0  0x00F30010  none                   sent
E1A4  peek  0  0x00F10005  none                   sent
E1A4  peek  1  0x00000011  BBP/0/0x11/8           -
E1A4  poke  1  0x00000022  BBP/0/0x22/8           -
E1A4  peek  2  0x30000005  RF/3/0x5/8             low
E1A4  poke  2  0x20000107  RF/2/0x7/8             -
E1A4  peek  2  0x30000040  none                   -
E1A4  peek  3  0x00000012  EFUSE/0/0x10/128       -
E1F6  peek  0  0x00F10005  RF_INDIRECT/1/0x5/32   -
E1F6  peek  0  0x00F20005  RF_INDIRECT/0/0x5/32   -
E1F6  poke  0  0x00F20006  RF_INDIRECT/1/0x6/32   -
E1F6  poke  0  0x00F00007  RF_INDIRECT/0/0x7/32   -
E1F6  peek  0  0x00F30010  EXT1/0/0x10/32         -
E1F6  poke  0  0x00F40014  EXT1/0/0x14/32         -
E1F6  peek  0  0x00F01000  none                   -
E1F6  peek  0  0xFF000000  none                   -
E1F6  peek  2  0x10000123  RF_INDIRECT/1/0x123/32 -
E1F6  poke  2  0x00000456  RF_INDIRECT/0/0x456/32 -
E1F6  peek  2  0x20000005  none                   -
E1F6  peek  1  0x00000011  none                   -
E1F6  peek  3  0x00000020  EFUSE/0/0x20/128       -
E1F6  poke  3  0x000001E0  EFUSE/0/0x1e0/128/r+EFUSE/0/0x1d0/128/w+EFUSE/0/0x1f0/128/w  -
E1F6  poke  3  0x000001E2  EFUSE/0/0x1e0/128/r+EFUSE/0/0x1d0/128/w+EFUSE/0/0x1f0/128/w  -
E1F6  poke=0x00000011  3  0x000001E0  EFUSE/0/0x1e0/128/r+EFUSE/0/0x1d0/128/w+EFUSE/0/0x1f0/128/w+EFUSE/0/0x1f0/128/w+EFUSE/0/0x1c0/128/w/x8+EFUSE/0/0x1f0/128/w  -
E1F6  peek  3  0x000001E0  EFUSE/0/0x1e0/128       value:0x00000011
E1F6  peek  3  0x000001E2  EFUSE/0/0x1e0/128       value:0x00003344
C8F1  poke  3  0x000001E0  EFUSE/0/0x1e0/128/r+EFUSE/0/0x3b0/128/w+EFUSE/0/0x3f0/128/w  -
C8F1  peek  3  0x000001E0  EFUSE/0/0x1e0/128       value:0x00003344
TABLE

# One script per chip; the row of each script line in rows-CHIP (line number, table row).
python3 - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
scripts, rows = {}, {}
for n, text in enumerate(open(d + "/table")):
    chip, op, kind, address, expect, _ = text.split()
    value = 0xAABBCCDD if op == "peek" else int(op.split("=")[1], 16) if "=" in op else 0x11223344
    op = op.split("=")[0]
    record = struct.pack("<III", int(kind), int(address, 16), value).hex()
    lines = scripts.setdefault(chip, [])
    if op == "peek":
        lines.append("query OID_QX_HARDWARE_REGISTER hex:" + record)
    else:
        lines.append("set OID_QX_HARDWARE_REGISTER_SET hex:" + record)
        lines.append("wait 0.001")
    rows.setdefault(chip, []).append((len(lines) - (0 if op == "peek" else 1), n))
for chip, lines in scripts.items():
    open(d + "/" + chip + ".oid", "w").write("\n".join(lines) + "\n")
    open(d + "/rows-" + chip, "w").write("".join("%d %d\n" % r for r in rows[chip]))
PY

chips="C3D1 C8F1 E1A4 E1F6"
for chip in $chips; do
    "$qxsim" oid --chip "$chip" --json --register-log --script "$dir/$chip.oid" >"$dir/$chip.json" 2>"$dir/$chip.err" &
done
wait

# Every table row against the accesses of its window, in one pass: "ROW ok" or "ROW what was
# seen" lines in $dir/verdicts.
python3 - "$dir" $chips >"$dir/verdicts" <<'PY'
import json, sys
d, chips = sys.argv[1], sys.argv[2:]
table = open(d + "/table").read().splitlines()
sent = "ddccbbaa"  # 0xAABBCCDD, little-endian


def verdict(steps, first, row):
    chip, op, kind, address, expect, answer = table[row].split()
    op = op.split("=")[0]
    window = [first] if op == "peek" else [first, first + 1]
    if any(n not in steps or not steps[n]["completed"] for n in window):
        return "line %d did not run to completion" % first
    seen = [a for n in window for a in steps[n]["register_accesses"]]
    write = op == "poke"
    other = [a for a in seen if a["space"] != "MAC"]
    low16 = int(address, 16) & 0xFFFF

    def covered(at):  # bits of MAC access in this direction over the register at `at`
        bits = 0
        for a in seen:
            start = int(a["address"], 16)
            if a["space"] == "MAC" and a["write"] == write and start < at + 4 and start + a["width"] // 8 > at:
                bits += a["width"]
        return bits

    if "+" in expect:
        want = []
        for part in expect.split("+"):
            fields = part.split("/")
            times = int(fields[5][1:]) if len(fields) > 5 else 1
            want += [{"space": fields[0], "bank": int(fields[1]), "address": "0x%08x" % int(fields[2], 16),
                      "width": int(fields[3]), "write": fields[4] == "w"}] * times
        ok = other == want
    elif expect == "none":
        ok = not other and (kind != "0" or covered(low16) == 0)
    else:
        space, bank, at, width = expect.split("/")
        at = int(at, 16)
        if space == "MAC":
            ok = not other and covered(at) == 32
        else:
            want = {"space": space, "bank": int(bank), "address": "0x%08x" % at, "width": int(width), "write": write}
            ok = other == [want]
    r = steps[first]
    if answer == "sent":
        ok = ok and r["status_name"] == "NDIS_STATUS_SUCCESS" and r["answer"][16:] == sent
    elif answer == "low":
        ok = ok and r["status_name"] == "NDIS_STATUS_SUCCESS" and r["answer"][18:] == sent[2:]
    elif answer.startswith("value:"):
        ok = ok and r["status_name"] == "NDIS_STATUS_SUCCESS" and r["answer"][16:] == int(answer[6:], 16).to_bytes(4, "little").hex()
    elif answer == "invalid":
        ok = ok and r["status_name"] == "NDIS_STATUS_INVALID_DATA" and r["answer"][16:] == sent
    if ok:
        return "ok"
    return "%s %s kind %s %s: expected %s, saw %s; answer %s %s" % (
        chip, op, kind, address, expect, json.dumps(other or seen), r["status_name"], r.get("answer"))


for chip in chips:
    steps = {}
    try:
        for l in open(d + "/" + chip + ".json"):
            r = json.loads(l)
            if "line" in r:
                steps[r["line"]] = r
    except (OSError, ValueError):
        pass
    for l in open(d + "/rows-" + chip):
        first, row = map(int, l.split())
        print(row, verdict(steps, first, row))
PY

row_ok() {  # table row
    local verdict
    verdict=$(grep "^$1 " "$dir/verdicts" | cut -d' ' -f2-)
    [ "$verdict" = ok ] || { echo "$verdict"; return 1; }
}

for chip in $chips; do
    check "qxsim oid ran the $chip script" grep -q '"ok":true' "$dir/$chip.json"
done
rows=$(wc -l <"$dir/table")
for ((row = 0; row < rows; ++row)); do
    check "table row $((row + 1)): $(sed -n "$((row + 1))p" "$dir/table" | tr -s ' ')" row_ok "$row"
done

finish
