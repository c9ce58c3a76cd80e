#!/usr/bin/env bash
# qxsim bringup --channel / --bw end to end: every chip model is tuned after start-up through
# the driver and reports where its DEVICE says the radio is (primary channel, width, primary
# position, centre), or refuses a band it lacks; nothing is left behind; the usbmon capture of
# the run decodes cleanly in tshark; channels and widths outside the 802.11 plan are refused
# before anything runs.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"
dir=$(mktemp -d)
[ -n "${QX_KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

# The chips with the 5 GHz band: those whose board's RF IC type is 2, 4 or 9 (C3E8, C5A9), and
# C8D3, C8F1, D6BC, E1B3, E1D9 and the E1F6 class whatever their RF IC; D4B8 and D4BC never.
five_ghz=" C3E8 C5A9 C8D3 C8F1 D6BC E1B3 E1D9 E1F6 E1B5 E1A8 E1C7 E100 "
chips=$("$qxsim" chips | awk 'NR > 1 && NF {print $1}')
check "qxsim chips lists the models" test -n "$chips"

# One run of every chip: its JSON lines, and a usbmon capture checked by tshark.
run_all() {  # name, then the tuning options
    local name="$1"
    shift
    "$qxsim" bringup --chip all --seconds 1 --json --usb-pcap "$dir/$name.pcap" "$@" >"$dir/$name.json"
    local status=$?
    cat "$dir/$name.json"
    check "$name: no chip fails" test "$status" -eq 0
    check "$name: every line is ok" bash -c "! grep -v '\"ok\":true' '$dir/$name.json' | grep -q chip"
    check "$name: nothing is left behind" bash -c \
        "! grep -v '\"leaked_bytes\":0,\"leaked_allocations\":0,\"threads_left\":0,\"timers_left\":0,' '$dir/$name.json' | grep -q chip"
    if tshark_present; then
        local total bad unpaired
        total=$(tshark -r "$dir/$name.pcap" 2>/dev/null | wc -l)
        bad=$(tshark -r "$dir/$name.pcap" -Y '_ws.malformed || _ws.expert.severity >= "error"' 2>/dev/null | wc -l)
        unpaired=$(tshark -r "$dir/$name.pcap" -Y 'usb.urb_type == 67 && !usb.request_in' 2>/dev/null | wc -l)
        check "$name: tshark reads the usbmon capture" test "$total" -gt 0
        check "$name: no malformed transfer or decoding error in the capture" test "$bad" -eq 0
        check "$name: every completion pairs with its submission" test "$unpaired" -eq 0
    else
        unchecked "$name: the usbmon capture (tshark absent)"
    fi
}

line_of() {  # file, chip
    grep "\"chip\":\"$2\"" "$1"
}

run_all ch11 --channel 11
for chip in $chips; do
    line=$(line_of "$dir/ch11.json" "$chip")
    check "$chip reports channel 11 at 20 MHz, centre 11" grep -q \
        '"device_channel":11,"device_width":20,"device_primary_position":0,"device_centre":11,"tune_refused":""' <<<"$line"
done

run_all ch36 --channel 36 --bw 40
for chip in $chips; do
    line=$(line_of "$dir/ch36.json" "$chip")
    if [[ "$five_ghz" == *" $chip "* ]]; then
        check "$chip reports channel 36 at 40 MHz, primary lower, centre 38" grep -q \
            '"device_channel":36,"device_width":40,"device_primary_position":1,"device_centre":38,"tune_refused":""' <<<"$line"
    else
        check "$chip refuses 5 GHz" grep -q '"tune_refused":"the chip has no 5 GHz band"' <<<"$line"
    fi
done

# The text report names the device's tuning too.
out=$("$qxsim" bringup --chip E1B3 --seconds 1 --channel 44 --bw 80)
echo "$out"
check "text: E1B3 at 80 MHz on 44, position 2 of the block around 42" \
    grep -q 'device: channel 44, 80 MHz, primary position 2, centre 42' <<<"$out"
out=$("$qxsim" bringup --chip E1A4 --seconds 1 --channel 36 --bw 80)
check "text: E1A4 refuses 80 MHz" grep -q 'tuning refused: the chip has no 80 MHz width' <<<"$out"

# Outside the plan: refused with the reason, exit status 2, nothing run.
for bad in "--channel 15" "--channel 38" "--channel 14 --bw 40" "--channel 165 --bw 40" "--channel 6 --bw 80" \
    "--channel 36 --bw 160" "--bw 40"; do
    # shellcheck disable=SC2086
    err=$("$qxsim" bringup --chip C3D1 --seconds 1 $bad 2>&1 >/dev/null)
    status=$?
    check "'$bad' is refused with exit status 2" test "$status" -eq 2
    check "'$bad' is refused with a reason" grep -q 'qxsim: ' <<<"$err"
done

finish
