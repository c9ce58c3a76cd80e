#!/usr/bin/env python3
"""qxsim's `--power-table FILE` reaches the driver, under the name the driver opens:

  - E1F6 in limit mode 5 with "ExtPwrTableFile" "lab.dat": a complete file (32 header bytes and
    56 records of 80 bytes, 4512 bytes) is opened and kept, limit_mode 5; a file a byte short
    or empty is opened but refused, and the mode falls back to 0; with no --power-table
    nothing is opened (power_table null) and the mode is 0 too;
  - E1B3 with "ExtPwrTable" 1 in mode 2 on its board's regions (2.4 GHz 0, 5 GHz 9) opens
    "PwrTableE1B3FCC.dat";
  - a value of the file shows in the power the driver applies: C8F1 in mode 4 ("ExtPwrTable"
    1, "CountryTxPwr" 30, board regions (0, 9): "PwrTableC8D7.dat") takes its per-rate limit
    register words from the file. Limits of 0 in every byte cut every per-rate value to 0, so
    every frame leaves at the simulated device's power for a per-rate value of 0, 11.0 dBm;
    a file of 0xFF bytes limits nothing and the frames leave above it;
  - refusals before the run, exit 2, naming the cause: a file that cannot be read (its path),
    the option given twice, a chip that opens no file with the configuration (its name).
"""
import json
import os
import subprocess
import sys
import tempfile

QXSIM = sys.argv[1]
E1F6_FILE_BYTES = 32 + 56 * 80
C8F1_FILE_BYTES = 120 * 4
ZERO_PER_RATE_DBM = 11.0    # the simulated device's frame power at per-rate value 0

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def qxsim(*args):
    return subprocess.run([QXSIM, *args], capture_output=True, text=True, timeout=300)


def connect(folder, chip, channel, registry, table=None, seconds="3"):
    reg = os.path.join(folder, f"{chip}.reg")
    with open(reg, "w") as f:
        f.write(registry)
    args = ["connect", "--chip", chip, "--ssid", "lab", "--security", "open", "--ap", f"ssid=lab,channel={channel}",
            "--seconds", seconds, "--pps", "20", "--json", "--registry", reg]
    if table is not None:
        args += ["--power-table", table]
    out = qxsim(*args)
    if out.returncode != 0:
        failures.append(f"{chip}: qxsim connect failed ({out.returncode}): {out.stderr[-400:]}")
        return None
    for line in out.stdout.splitlines():
        if line.startswith("{") and '"limit_mode"' in line:
            return json.loads(line)
    failures.append(f"{chip}: no summary with limit_mode")
    return None


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def summary_is(chip, s, mode, table, what):
    if s is None:
        return
    check(s["connected"], f"{chip} {what}: not connected")
    check(s["limit_mode"] == mode, f"{chip} {what}: limit_mode {s['limit_mode']}, want {mode}")
    check(s["power_table"] == table, f"{chip} {what}: power_table {s['power_table']}, want {table}")


def powers(s):
    return [p for t in s["timeline"] for sec in t["seconds"] if (p := sec.get("tx_power_dbm")) is not None]


with tempfile.TemporaryDirectory() as folder:
    e1f6_reg = 'CountryTargetTxPowerMode = 5\nExtPwrTableFile = "lab.dat"\n'
    record = bytes([36]) + bytes(range(1, 80))
    complete = write(folder, "e1f6.dat", bytes([0xEE] * 32) + record * 56)
    short = write(folder, "e1f6_short.dat", (bytes([0xEE] * 32) + record * 56)[:E1F6_FILE_BYTES - 1])
    empty = write(folder, "empty.dat", b"")
    summary_is("E1F6", connect(folder, "E1F6", 36, e1f6_reg, complete), 5, "lab.dat", "complete file")
    summary_is("E1F6", connect(folder, "E1F6", 36, e1f6_reg, short), 0, "lab.dat", "file a byte short")
    summary_is("E1F6", connect(folder, "E1F6", 36, e1f6_reg, empty), 0, "lab.dat", "empty file")
    summary_is("E1F6", connect(folder, "E1F6", 36, e1f6_reg), 0, None, "no file")

    jx4x = write(folder, "jx4x.dat", bytes([1, 20, 18, 17, 15, 0, 0, 0]) * 55)
    summary_is("E1B3", connect(folder, "E1B3", 6, "CountryTargetTxPowerMode = 2\nExtPwrTable = 1\n", jx4x), 2,
               "PwrTableE1B3FCC.dat", "mode 2")

    c8f1_reg = "CountryTargetTxPowerMode = 4\nExtPwrTable = 1\nCountryTxPwr = 30\n"
    zero = connect(folder, "C8F1", 6, c8f1_reg, write(folder, "c8f1_zero.dat", bytes(C8F1_FILE_BYTES)))
    open_ = connect(folder, "C8F1", 6, c8f1_reg, write(folder, "c8f1_ff.dat", bytes([0xFF] * C8F1_FILE_BYTES)))
    summary_is("C8F1", zero, 4, "PwrTableC8D7.dat", "limits of 0")
    summary_is("C8F1", open_, 4, "PwrTableC8D7.dat", "limits of 0xFF")
    if zero is not None and open_ is not None:
        cut, free = powers(zero), powers(open_)
        check(len(cut) >= 2 and all(p == ZERO_PER_RATE_DBM for p in cut),
              f"C8F1 limits of 0: tx_power_dbm {cut}, want {ZERO_PER_RATE_DBM} every second")
        check(len(free) >= 2 and all(p > ZERO_PER_RATE_DBM for p in free),
              f"C8F1 limits of 0xFF: tx_power_dbm {free}, want above {ZERO_PER_RATE_DBM}")

    # Refusals before the run.
    missing = os.path.join(folder, "no-such-table.dat")
    reg = write(folder, "refuse.reg", e1f6_reg.encode())
    base = ["connect", "--chip", "E1F6", "--ssid", "lab", "--security", "open", "--seconds", "1"]
    for args, words, what in [
        (base + ["--registry", reg, "--power-table", missing], ["--power-table", missing], "a missing file"),
        (base + ["--registry", reg, "--power-table", complete, "--power-table", complete], ["--power-table", "once"],
         "the option twice"),
        (base + ["--power-table", complete], ["--power-table", "E1F6", "opens no power-limit file"],
         "a chip that opens no file"),
    ]:
        out = qxsim(*args)
        check(out.returncode == 2, f"{what}: exit {out.returncode}, want 2")
        check(all(w in out.stderr for w in words), f"{what}: stderr does not name {words}: {out.stderr[:300]}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("--power-table: the file reaches the driver under the name it opens, limits show in the power, refusals")
