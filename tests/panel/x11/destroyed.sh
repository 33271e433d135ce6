#!/bin/bash
# Another client destroys the window (xdotool windowclose): the program ends, with status 0,
# as closing the window ends it, and without complaint.
. "$(dirname "$0")/session.sh"
start_x
start_panel

xdotool windowclose "$WINDOW"
ended() { ! kill -0 "$SIM_PID" 2>/dev/null; }
eventually ended || fail "Tavrin runs on without its window"
wait "$SIM_PID" || fail "Tavrin ended with status $?"
SIM_PID=
[ ! -s "$WORK/tavrin.log" ] || fail "Tavrin complained"
[ "$(command_lines)" = 0 ] || fail "commands sent without a press"
echo "destroyed: ok"
