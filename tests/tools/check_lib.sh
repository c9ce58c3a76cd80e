# Shared by the qxsim end-to-end checks: `check DESCRIPTION COMMAND...` runs the command and
# counts a failure (named on stdout) when it does not succeed; `failures` holds the count.
failures=0
check() {  # description, then a command that must succeed
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
