"""What the access point's checks ask tshark of an air capture."""
import subprocess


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
