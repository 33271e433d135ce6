#!/bin/bash
# A Tavrin whose template or icon cannot be read (the program after the common arguments,
# then the message expected): that one line on stderr, status 1, nothing sent.
. "$(dirname "$0")/session.sh"
readonly BROKEN_TAVRIN=$1 EXPECTED=$2
start_x

status=0
"$KORVEL_SIM" --launchers 1 -- "$BROKEN_TAVRIN" >"$SIM_LOG" 2>"$WORK/tavrin.log" || status=$?
[ $status = 1 ] || fail "status $status"
[ "$(cat "$WORK/tavrin.log")" = "$(basename "$BROKEN_TAVRIN"): $EXPECTED" ] || fail "said: $(cat "$WORK/tavrin.log")"
[ "$(command_lines)" = 0 ] || fail "commands sent"
echo "broken-resource: ok ($(cat "$WORK/tavrin.log"))"
