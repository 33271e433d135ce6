#!/bin/bash
# The demo on one screen size with some number of launchers: Tavrin and the
# turret view lie wholly on the screen and apart. A click and wheel turns on
# the view leave the keys with Tavrin: keypad 6 held, then keypad 5, still
# turns launcher 0 and stops it. The wheel scrolls the panels inside the view
# when they do not all fit, and moves nothing when they do.
# Arguments: TAVRIN KORVEL_SIM XTEST_KEYS ARTIFACTS WIDTHxHEIGHT LAUNCHERS fits|scrolls
. "$(dirname "$0")/../../panel/x11/session.sh"
. "$(dirname "$0")/windows.sh"
readonly SIZE=$1 LAUNCHERS=$2 EXPECTED=$3 NAME=placement-$1-$2 # after session.sh took the first four
readonly SCREEN_W=${SIZE%x*} SCREEN_H=${SIZE#*x}
readonly KP_5=84 KP_6=85
start_x "$SIZE"
start_panel --launchers "$LAUNCHERS" --view
eventually view_window || fail "no turret view"

on_screen() { # x y w h
    [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le "$SCREEN_W" ] && [ $(($2 + $4)) -le "$SCREEN_H" ]
}
apart() { # x y w h  x y w h
    [ $(($1 + $3)) -le "$5" ] || [ $(($5 + $7)) -le "$1" ] || [ $(($2 + $4)) -le "$6" ] || [ $(($6 + $8)) -le "$2" ]
}
placed() {
    xprop -id "$VIEW" _NET_FRAME_EXTENTS | grep -q ' = ' || return 1
    read -r -a tavrin < <(frame_box "$WINDOW")
    read -r -a view < <(frame_box "$VIEW")
    on_screen "${tavrin[@]}" && on_screen "${view[@]}" && apart "${tavrin[@]}" "${view[@]}"
}
if ! eventually placed; then
    screenshot "$NAME"
    fail "on $SIZE, Tavrin at ${tavrin[*]} and the view at ${view[*]} (x y width height with frames)"
fi
sleep 0.5 # the last placement's paint
screenshot "$NAME"
echo "Tavrin ${tavrin[*]}, view ${view[*]}"

# The view never takes the focus, by the window manager's rules either.
xprop -id "$VIEW" WM_HINTS | grep -q 'Client accepts input or input focus: False' ||
    fail "the view asks for the keyboard focus: $(xprop -id "$VIEW" WM_HINTS)"

view_picture() { import -window "$VIEW" "$WORK/view-$1.png"; }
view_picture before
centre_x=$((view[2] / 2)) centre_y=$((view[3] / 2))
xdotool mousemove --window "$VIEW" "$centre_x" "$centre_y" click 1 click 5 click 5 click 5
sleep 0.3 # the scroll's repaint
view_picture after
scrolled=$(compare -metric AE "$WORK/view-before.png" "$WORK/view-after.png" /dev/null 2>&1 || true)
case $EXPECTED:${scrolled%% *} in
fits:0 | scrolls:[1-9]*) ;;
fits:*) fail "the view scrolled: not every one of its $LAUNCHERS panels shows at once" ;;
*) fail "the wheel did not scroll the view's $LAUNCHERS panels" ;;
esac
focused || fail "the view took the focus from Tavrin"

"$XTEST_KEYS" repeat
"$XTEST_KEYS" numlock on
"$XTEST_KEYS" hold $KP_6 300 "$WINDOW" >/dev/null
"$XTEST_KEYS" tap $KP_5
eventually received_times 0 stop 1 || fail "keypad 5 did not stop launcher 0 after the view was scrolled"
[ "$(received 0 right)" -ge 1 ] || fail "keypad 6 did not reach launcher 0"
echo "$NAME: ok"
