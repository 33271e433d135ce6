#!/bin/bash
# A real mouse click on "Oben" reaches the launcher chosen in the list (entry 0).
. "$(dirname "$0")/session.sh"
start_x
start_panel

# The middle of button 1001: 83, 14 (51 x 29) dialog units at 6 x 13 pixels per 4 x 8 units.
xdotool mousemove --window "$WINDOW" 163 46 click 1
eventually received_times 0 up 1 || fail "launcher 0 received no up"
[ "$(command_lines)" = 1 ] || fail "more than the one command"
echo "click: ok"
