# Shared by the qxsim end-to-end checks: `check DESCRIPTION COMMAND...` runs the command and
# counts a failure (named on stdout) when it does not succeed; `failures` holds the count.
# A part that cannot be checked here (tshark or the real captures missing) is named with
# `unchecked WHAT`; `finish` then ends the script as skipped (77) rather than passed.
failures=0
unchecked=0
check() {  # description, then a command that must succeed
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
tshark_present() { command -v tshark >/dev/null 2>&1; }
unchecked() {  # what was left out, and why
    echo "NOT CHECKED: $1"
    unchecked=$((unchecked + 1))
}
finish() {  # exit 1 on a failure, 77 (skipped) when a part went unchecked, else 0
    [ "$failures" -eq 0 ] || exit 1
    [ "$unchecked" -eq 0 ] || exit 77
    exit 0
}
