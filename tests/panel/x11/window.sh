#!/bin/bash
# The window as the window manager sees it: top-most, fixed size, no minimise or
# maximise, its title, centred; a screenshot; Alt+F4 ends the program as Cancel.
. "$(dirname "$0")/session.sh"
start_x
start_panel

xprop -id "$WINDOW" _NET_WM_STATE | grep -q '_NET_WM_STATE_ABOVE' || fail "not top-most"
xprop -id "$WINDOW" _NET_WM_NAME | grep -q '= "Korvel GUI 1.7"$' || fail "wrong title"

hints=$(xprop -id "$WINDOW" WM_NORMAL_HINTS)
min=$(sed -n 's/.*minimum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")
max=$(sed -n 's/.*maximum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")
[ -n "$min" ] && [ "$min" = "$max" ] || fail "resizable: min '$min', max '$max'"
[ "$min" = "333 by 289" ] || fail "client area $min, not 222 x 178 dialog units of 6 x 13"

# Motif hints: functions (field 2) without minimise 0x8 and maximise 0x10,
# decorations (field 3) without minimise 0x20 and maximise 0x40.
motif=$(xprop -id "$WINDOW" _MOTIF_WM_HINTS | sed 's/.*= //; s/,//g')
read -r flags functions decorations _ <<<"$motif"
(( flags & 1 && !(functions & 0x18) )) || fail "minimise or maximise allowed: $motif"
(( flags & 2 && !(decorations & 0x60) )) || fail "minimise or maximise button: $motif"
if actions=$(xprop -id "$WINDOW" _NET_WM_ALLOWED_ACTIONS 2>/dev/null) && grep -q '=' <<<"$actions"; then
    ! grep -qE 'MINIMIZE|MAXIMIZE|RESIZE' <<<"$actions" || fail "window manager allows: $actions"
fi

# Centred: the frame's middle is the screen's middle, once the window manager has told the frame.
eventually centred || fail "not centred: frame ${frame_w}x${frame_h} at $frame_x,$frame_y"

screenshot tavrin-window
grab "$ARTIFACTS/tavrin-window-frame.png" "$frame_w" "$frame_h" "$frame_x" "$frame_y"

# Alt+F4 closes it as Cancel, and the program ends with it.
xdotool key alt+F4
wait "$SIM_PID" || fail "Tavrin ended with status $?"
SIM_PID=
[ "$(command_lines)" = 0 ] || fail "commands sent without a press"
echo "window: ok"
