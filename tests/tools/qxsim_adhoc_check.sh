#!/usr/bin/env bash
# qxsim connect --adhoc on every chip: two and three stations of one chip form one ad hoc
# network, open and with WEP; every station links, learns the others from their beacons and
# passes every numbered frame to each other station once, and nothing is left behind.
set -uo pipefail
qxsim="$1"
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"

chips=$("$qxsim" chips | awk 'NR > 1 && NF' | wc -l)

for stations in 2 3; do
    for security in open wep; do
        key=()
        [ "$security" = wep ] && key=(--key lab01)
        out=$("$qxsim" connect --chip all --adhoc "$stations" --ssid adhoc-lab --security "$security" "${key[@]}" --json 2>&1)
        status=$?
        what="$stations stations, $security"
        check "$what: exit status 0" test "$status" = 0
        while read -r line; do
            chip=$(sed -n 's/.*"chip":"\([^"]*\)".*/\1/p' <<<"$line")
            check "$what: $chip passes" grep -q '"failed":false' <<<"$line"
            grep -q '"failed":false' <<<"$line" || echo "$line"
        done < <(grep '"chip"' <<<"$out")
        check "$what: a line for every chip" test "$(grep -c '"chip"' <<<"$out")" = "$chips"
    done
done
finish
