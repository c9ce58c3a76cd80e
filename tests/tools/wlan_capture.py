"""What the access point's checks share: their runs of `qxsim ap` and what they ask tshark of an
air capture."""
import json
import subprocess


def run_ap(qxsim, args, where, failures, timeout=1800):
    """Runs `qxsim ap --json` with `args` and returns the first chip's report, or None when it
    printed none. What went wrong goes to `failures` as "where: text": no report, a failed run
    (its problem), a leak or a thread left behind."""
    out = subprocess.run([qxsim, "ap", "--json"] + list(args), capture_output=True, text=True, timeout=timeout)
    reports = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{\"chip\"")]
    if not reports:
        failures.append(f"{where}: exit {out.returncode}: {out.stderr.strip()[-600:]}")
        return None
    report = reports[0]
    if out.returncode != 0:
        failures.append(f"{where}: exit {out.returncode}: {report.get('problem') or out.stderr.strip()[-600:]}")
    if report["leaked_bytes"] != 0 or report["threads_left"] != 0:
        failures.append(f"{where}: leaked {report['leaked_bytes']} bytes, {report['threads_left']} threads left")
    return report


def verdict(failures):
    """Prints the failures and the summary line; the exit status of a check."""
    for f in failures:
        print("FAIL", f)
    print("all checks passed" if not failures else f"{len(failures)} checks failed")
    return 1 if failures else 0


def write_injection(path, frames, step_us):
    """A capture for --inject-pcap: the frames (bytes from the 802.11 header on) behind a bare
    radiotap header, `step_us` apart."""
    from scapy.all import Dot11, RadioTap, wrpcap
    packets = []
    for i, f in enumerate(frames):
        packet = RadioTap() / Dot11(f)
        packet.time = 1.0 + i * step_us / 1e6
        packets.append(packet)
    wrpcap(path, packets)


def board_address(chip):
    """The address of a simulated board of the chip: the access point's BSSID."""
    return f"02:51:58:{chip[0:2].lower()}:{chip[2:4].lower()}:01"


def scripted_station(n):
    """The address of the n-th scripted station of `qxsim ap` (counted from 1)."""
    return f"02:5a:00:00:{n >> 8:02x}:{n & 0xFF:02x}"


def malformed(pcap):
    """The frames tshark finds malformed or in error, as its summary lines.

    An HT NDP announcement of a driver station is a QoS Data frame with +HTC and no body at
    all: tshark calls its missing LLC header malformed, but the frame is what 802.11 sends.
    The NDP after it is a record with no 802.11 frame after its radiotap header."""
    out = subprocess.run(["tshark", "-r", pcap, "-Y", "(_ws.malformed || _ws.expert.severity >= \"error\") && "
                          "!(wlan.htc.ndp_announcement == 1) && frame.len != radiotap.length"],
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(f"tshark failed on {pcap}: {out.stderr.strip()}")
    return out.stdout.strip()


def tshark(pcap, fields, extra=()):
    """One dict a packet of the capture (after the display filter in `extra`): each field's
    values, every occurrence, comma-joined; "" when absent."""
    out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a",
                          "-E", "aggregator=,"] + list(extra) + sum((["-e", f] for f in fields), []),
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(f"tshark failed on {pcap}: {out.stderr.strip()}")
    rows = []
    for line in out.stdout.splitlines():
        values = line.split("\t")
        rows.append(dict(zip(fields, values + [""] * (len(fields) - len(values)))))
    return rows
