#!/bin/bash
# The fixed-size dialog keeps its size and place whatever another client asks of the window
# manager: fullscreen, maximised, or a new size; moved elsewhere first, it stays there.
. "$(dirname "$0")/session.sh"
start_x
start_panel

eventually centred || fail "not centred"
BEFORE="$X $Y $WIDTH $HEIGHT"
unchanged() {
    client_geometry && [ "$X $Y $WIDTH $HEIGHT" = "$BEFORE" ] &&
        ! xprop -id "$WINDOW" _NET_WM_STATE | grep -qE 'FULLSCREEN|MAXIMIZED'
}
# The window manager handles requests in order: once the marker's state shows, it has
# dealt with the request before it.
state_has() { xprop -id "$WINDOW" _NET_WM_STATE | grep -q "$1"; }
sticky=add
request() { # what, then the command that asks for it
    local what=$1
    shift
    "$@"
    wmctrl -i -r "$WINDOW" -b "$sticky,sticky"
    if [ $sticky = add ]; then
        eventually state_has _NET_WM_STATE_STICKY || fail "the window manager did not answer"
        sticky=remove
    else
        eventually eval '! state_has _NET_WM_STATE_STICKY' || fail "the window manager did not answer"
        sticky=add
    fi
    eventually unchanged || fail "$what: now at $X,$Y size ${WIDTH}x$HEIGHT, was $BEFORE; $(xprop -id "$WINDOW" _NET_WM_STATE)"
    screenshot "refused-$what"
}
# A window manager going fullscreen may announce the frame of none before the state: that
# frame alone must not move the window. Nothing shows the panel has read it, so give it time.
xprop -id "$WINDOW" -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS 0,0,0,0
sleep 1
unchanged || fail "a frame of none moved it to $X,$Y, was $BEFORE"
request fullscreen wmctrl -i -r "$WINDOW" -b add,fullscreen
request maximised wmctrl -i -r "$WINDOW" -b add,maximized_vert,maximized_horz
request resized xdotool windowsize "$WINDOW" 500 400

xdotool windowmove "$WINDOW" 100 80
moved() { client_geometry && [ "$X $Y $WIDTH $HEIGHT" != "$BEFORE" ]; }
eventually moved || fail "the window did not move"
BEFORE="$X $Y $WIDTH $HEIGHT"
request fullscreen-moved wmctrl -i -r "$WINDOW" -b add,fullscreen
[ "$(command_lines)" = 0 ] || fail "commands sent without a press"
echo "refused-sizes: ok"
