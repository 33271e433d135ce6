#!/bin/bash
# Keypad 4 held for a second with auto-repeat: one left per key press the window
# received, repeats included, and nothing on release.
. "$(dirname "$0")/session.sh"
start_x
start_panel

readonly KP_4=83 KP_5=84
"$XTEST_KEYS" repeat
"$XTEST_KEYS" numlock on
read -r _ presses _ releases <<<"$("$XTEST_KEYS" hold $KP_4 1000 "$WINDOW")"
(( presses >= 2 )) || fail "the key did not repeat ($presses presses)"
# A stop after it, as a marker: whatever the release might send would come before it.
"$XTEST_KEYS" tap $KP_5
eventually received_times 0 stop 1 || fail "the stop after the hold did not arrive"
[ "$(received 0 left)" = "$presses" ] || fail "$(received 0 left) left commands for $presses presses"
[ "$(command_lines)" = $((presses + 1)) ] || fail "other commands besides the lefts and the stop"
echo "held-key: ok ($presses presses, $releases releases)"
