#!/bin/sh
# CTest's entry for one suite of a group run (gtest_suites.cmake): prints what the suite
# printed in its group's process and exits as the suite's own process would have: 0 passed,
# 1 failed, 77 every test skipped. LOG is the suite's file (tests/support/suite_results.h);
# BINARY the test binary, so that a result older than the binary is never taken.
log=$1
binary=$2
if [ ! -f "$log" ] || [ ! "$log" -nt "$binary" ]; then
    echo "no result of this build in $log: its group's entry did not run it"
    exit 1
fi
outcome=$(tail -n 1 "$log")
case "$outcome" in
    "qx-suite-outcome: passed") sed '$d' "$log"; exit 0 ;;
    "qx-suite-outcome: skipped") sed '$d' "$log"; exit 77 ;;
    "qx-suite-outcome: failed") sed '$d' "$log"; exit 1 ;;
esac
cat "$log"
echo "the suite did not end: its group's process stopped in it (see the group's entry)"
exit 1
