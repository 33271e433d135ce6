#!/bin/bash
# The demo: Tavrin on three virtual launchers with their live view. Keypad 6
# held on launcher 0, then keypad 5: only launcher 0 turned right, and stopped.
# Closing the view leaves Tavrin steering; closing Tavrin ends it all.
. "$(dirname "$0")/../../panel/x11/session.sh"
. "$(dirname "$0")/windows.sh"
start_x
start_panel --view
readonly KP_5=84 KP_6=85 KP_8=80
eventually view_window || fail "no turret view"

"$XTEST_KEYS" repeat
"$XTEST_KEYS" numlock on
"$XTEST_KEYS" hold $KP_6 1000 "$WINDOW" >/dev/null
"$XTEST_KEYS" tap $KP_5
eventually received_times 0 stop 1 || fail "no stop after keypad 6"
sleep 0.5 # a few frames for the view
screenshot demo
[ "$(received 1 right)$(received 2 right)" = 00 ] || fail "keypad 6 reached another launcher"

# The view goes by its close button; Tavrin stays and still reaches the launchers.
click_close_button "$VIEW"
eventually bash -c "! xdotool search --onlyvisible --name '^Virtuelle Launcher$' >/dev/null 2>&1" ||
    fail "the view did not close"
xdotool windowactivate "$WINDOW" 2>/dev/null || true
eventually focused || { xdotool windowfocus "$WINDOW"; eventually focused; } || fail "Tavrin did not get the focus back"
"$XTEST_KEYS" tap $KP_5
eventually received_times 0 stop 2 || fail "Tavrin lost the launchers with the view closed"

# Closing Tavrin ends korvel-sim, which then tells each turret's state.
xdotool windowactivate --sync "$WINDOW" key alt+F4
for _ in $(seq 100); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$SIM_PID" 2>/dev/null || fail "the demo did not end with Tavrin"
SIM_PID=
state() { grep "^turret $1 " "$SIM_LOG" || fail "no state of turret $1"; }
pan() { state "$1" | sed 's/.* pan=\([-0-9.]*\) .*/\1/'; }
echo "$(state 0)"
awk -v p="$(pan 0)" 'BEGIN {exit !(p >= 20)}' || fail "turret 0 did not turn right: $(state 0)"
state 0 | grep -q 'motion=stopp shots=0$' || fail "turret 0 did not stop: $(state 0)"
for t in 1 2; do
    state $t | grep -q 'pan=0.0 tilt=0.0 motion=stopp shots=0$' || fail "turret $t moved: $(state $t)"
done
echo "demo: ok"
