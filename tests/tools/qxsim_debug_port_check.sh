#!/usr/bin/env bash
# qxsim oid over the debug port of the register poke on an older chip (C3D1) and an E1F6-class
# chip: the HT and coexistence test commands of DebugCmdBase+0xC (older map only), the trace
# switches of debug values 8/9 and 0xE/0xF, and the channel words of the configuration memory.
# Each row is one request (a poke, a peek or a query) with the status it must end in, the
# register accesses the simulated device must have carried out for it, and what its answer
# must hold. A poke runs later on the command thread: its window is the set line and the wait
# after it.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# Columns: chip; request (poke ADDRESS VALUE [wait S], peek ADDRESS, query OID LENGTH); status;
# accesses; answer. A poke's window lasts S virtual seconds (default 0.001); the link down with
# re-initialisation of 0x2E waits 400 ms before it goes on.
# Accesses, comma-separated: SPACE/ADDRESS/r|w must have been carried out (a MAC register:
# covered by 32 bits of access in that direction); !SPACE/ADDRESS none at that register in
# either direction; a leading "=" allows no access but the listed ones; "-" checks nothing.
# Answer: value=HEX (a peek's value), value&MASK=HEX, bytes=HEX (the whole answer), byte N=HEX,
# or "-".
# The debug command addresses: older map DebugCmdBase 0x77F0 (+0xC 0x77FC), newer map 0xA7F0
# (+0xC 0xA7FC, which the newer map takes as a trace read and ends there).
cat >"$dir/table" <<'TABLE'
C3D1 | poke 0x77FC 0x00000124    | SUCCESS        | =MAC/0x77fc/w,MAC/0x134c/r,MAC/0x134c/w | -
C3D1 | peek 0x134C               | SUCCESS        | =MAC/0x134c/r                 | value&0x40000000=0x40000000
C3D1 | poke 0x77FC 0x00000224    | SUCCESS        | =MAC/0x77fc/w,MAC/0x134c/r,MAC/0x134c/w | -
C3D1 | peek 0x134C               | SUCCESS        | =MAC/0x134c/r                 | value&0x40000000=0x0
C3D1 | poke 0x77FC 0x00402021    | SUCCESS        | =MAC/0x77fc/w                 | -
C3D1 | query OID_QX_HT_CONFIG 8  | SUCCESS        | =                             | byte 0=0x20,byte 1=0x40
C3D1 | poke 0x77FC 0x00000016    | SUCCESS        | =MAC/0x77fc/w                 | -
C3D1 | poke 0x77FC 0x0000001A    | SUCCESS        | =MAC/0x77fc/w                 | -
C3D1 | poke 0x77FC 0x00000123    | SUCCESS        | =MAC/0x77fc/w                 | -
C3D1 | poke 0x77FC 0x00030123    | SUCCESS        | =MAC/0x77fc/w                 | -
C3D1 | poke 0x77FC 0x00010123    | SUCCESS        | MAC/0x77fc/w,BBP/0x4/w        | -
C3D1 | query OID_QX_PHY_CONFIG_FIELDS 12 | SUCCESS | =                            | byte 8=0x1,byte 11=CH+2
C3D1 | poke 0x77FC 0x00000023    | SUCCESS        | MAC/0x77fc/w,BBP/0x4/w        | -
C3D1 | query OID_QX_PHY_CONFIG_FIELDS 12 | SUCCESS | =                            | byte 8=0x0,byte 11=CH
C3D1 | poke 0x77FC 0x0000002E wait 1 | SUCCESS   | MAC/0x77fc/w,MAC/0x1008/w,MAC/0x100c/w | -
C3D1 | poke 0x77F0 0x00000008    | SUCCESS        | =MAC/0x77f0/w                 | -
C3D1 | poke 0x77F0 0x00000009    | SUCCESS        | =MAC/0x77f0/w                 | -
C3D1 | poke 0x77F0 0x0000000E    | SUCCESS        | =MAC/0x77f0/w                 | -
C3D1 | poke 0x77F0 0x0000000F    | SUCCESS        | =MAC/0x77f0/w                 | -
C3D1 | query OID_QX_CHANNEL_EEPROM_WORDS 6 | SUCCESS | =                          | bytes=002000000100
C3D1 | query OID_QX_CHANNEL_EEPROM_WORDS 8 | INVALID_LENGTH | =                  | -
E1F6 | poke 0xA7FC 0x00000124    | SUCCESS        | MAC/0x1720/r,MAC/0x1768/r,!MAC/0xa7fc,!MAC/0x134c | -
E1F6 | poke 0x77FC 0x00000124    | SUCCESS        | =MAC/0x77fc/w                 | -
E1F6 | poke 0x77FC 0x00402021    | SUCCESS        | =MAC/0x77fc/w                 | -
E1F6 | query OID_QX_HT_CONFIG 8  | SUCCESS        | =                             | byte 0=0x40,byte 1=0x40
E1F6 | poke 0xA7F0 0x00000008    | SUCCESS        | =MAC/0xa7f0/w                 | -
E1F6 | poke 0xA7F0 0x00000009    | SUCCESS        | =MAC/0xa7f0/w                 | -
E1F6 | poke 0xA7F0 0x0000000E    | SUCCESS        | =MAC/0xa7f0/w                 | -
E1F6 | poke 0xA7F0 0x0000000F    | SUCCESS        | =MAC/0xa7f0/w                 | -
E1F6 | query OID_QX_CHANNEL_EEPROM_WORDS 6 | SUCCESS | =                          | bytes=010002000300
TABLE

# One script per chip; the row of each request in rows-CHIP (script line, table row). The
# configured channel (CH in the table) is asked first.
python3 - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
scripts, rows = {}, {}
for n, text in enumerate(open(d + "/table")):
    chip, request = [f.strip() for f in text.split("|")][:2]
    words = request.split()
    lines = scripts.setdefault(chip, ["query OID_802_11_CONFIGURATION 32"])
    if words[0] == "poke":
        record = struct.pack("<III", 0, int(words[1], 16), int(words[2], 16)).hex()
        lines.append("set OID_QX_HARDWARE_REGISTER_SET hex:" + record)
        rows.setdefault(chip, []).append((len(lines), n))
        lines.append("wait " + (words[4] if len(words) > 4 else "0.001"))
    elif words[0] == "peek":
        record = struct.pack("<III", 0, int(words[1], 16), 0xAABBCCDD).hex()
        lines.append("query OID_QX_HARDWARE_REGISTER hex:" + record)
        rows.setdefault(chip, []).append((len(lines), n))
    else:
        lines.append("query %s %s" % (words[1], words[2]))
        rows.setdefault(chip, []).append((len(lines), n))
for chip, lines in scripts.items():
    open(d + "/" + chip + ".oid", "w").write("\n".join(lines) + "\n")
    open(d + "/rows-" + chip, "w").write("".join("%d %d\n" % r for r in rows[chip]))
PY

chips="C3D1 E1F6"
for chip in $chips; do
    "$qxsim" oid --chip "$chip" --json --register-log --script "$dir/$chip.oid" >"$dir/$chip.json" 2>"$dir/$chip.err" &
done
wait

python3 - "$dir" $chips >"$dir/verdicts" <<'PY'
import json, sys
d, chips = sys.argv[1], sys.argv[2:]
table = [[f.strip() for f in l.split("|")] for l in open(d + "/table").read().splitlines()]


def covered(seen, at, write):  # bits of MAC access in this direction over the register at `at`
    bits = 0
    for a in seen:
        start = int(a["address"], 16)
        if a["space"] == "MAC" and a["write"] == write and start < at + 4 and start + a["width"] // 8 > at:
            bits += a["width"]
    return bits


def touches(a, space, at):
    start = int(a["address"], 16)
    if a["space"] != space:
        return False
    if space == "MAC":
        return start < at + 4 and start + a["width"] // 8 > at
    return start == at


def accesses_ok(seen, spec):
    if spec == "-":
        return True
    only = spec.startswith("=")
    tokens = [t for t in spec.lstrip("=").split(",") if t]
    listed = []
    for t in tokens:
        if t.startswith("!"):
            space, at = t[1:].split("/")
            if any(touches(a, space, int(at, 16)) for a in seen):
                return False
            continue
        space, at, rw = t.split("/")
        at, write = int(at, 16), rw == "w"
        listed.append((space, at, write))
        if space == "MAC":
            if covered(seen, at, write) < 32:
                return False
        elif not any(touches(a, space, at) and a["write"] == write for a in seen):
            return False
    if only:
        for a in seen:
            if not any(touches(a, s, at) and a["write"] == w for s, at, w in listed):
                return False
    return True


def answer_ok(r, spec, channel):
    if spec == "-":
        return True
    answer = bytes.fromhex(r.get("answer") or "")
    for check in spec.split(","):
        lhs, rhs = check.split("=")
        rhs = rhs.replace("CH", str(channel))
        want = eval(rhs, {}, {}) if not lhs.startswith("bytes") else rhs
        if lhs == "bytes":
            if answer.hex() != want:
                return False
        elif lhs.startswith("byte "):
            i = int(lhs[5:])
            if len(answer) <= i or answer[i] != want:
                return False
        elif lhs.startswith("value"):
            if len(answer) < 12:
                return False
            value = int.from_bytes(answer[8:12], "little")
            if "&" in lhs:
                value &= int(lhs.split("&")[1], 16)
            if value != want:
                return False
    return True


for chip in chips:
    steps = {}
    try:
        for l in open(d + "/" + chip + ".json"):
            r = json.loads(l)
            if "line" in r:
                steps[r["line"]] = r
    except (OSError, ValueError):
        pass
    # The configured channel: DSConfig (kHz) of the first request.
    channel = None
    if 1 in steps and steps[1].get("answer"):
        khz = int.from_bytes(bytes.fromhex(steps[1]["answer"])[12:16], "little")
        channel = (khz // 1000 - 2407) // 5 if khz < 3000000 else (khz // 1000 - 5000) // 5
    for l in open(d + "/rows-" + chip):
        first, row = map(int, l.split())
        _, request, status, accesses, answer = table[row]
        window = [first, first + 1] if request.startswith("poke") else [first]
        if any(n not in steps or not steps[n]["completed"] for n in window):
            print(row, "line %d did not run to completion" % first)
            continue
        r = steps[first]
        seen = [a for n in window for a in steps[n]["register_accesses"]]
        ok = r["status_name"] == "NDIS_STATUS_" + status and accesses_ok(seen, accesses) and answer_ok(r, answer, channel)
        print(row, "ok" if ok else "%s %s: status %s, answer %s, saw %s" % (
            chip, request, r["status_name"], r.get("answer"), json.dumps(seen)))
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
