#!/bin/bash
# Physical keypad 8, the launcher list focused: sends up with Num Lock on, nothing with it off.
. "$(dirname "$0")/session.sh"
start_x
start_panel

readonly KP_8=80
"$XTEST_KEYS" numlock off
"$XTEST_KEYS" tap $KP_8
"$XTEST_KEYS" numlock on
"$XTEST_KEYS" tap $KP_8
# Keys are handled in order: once the up has arrived, the key before it has had its turn.
eventually received_times 0 up 1 || fail "launcher 0 received no up"
[ "$(command_lines)" = 1 ] || fail "keypad 8 with Num Lock off sent something"
echo "keypad: ok"
