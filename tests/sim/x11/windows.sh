# Sourced after session.sh: the turret view's window and window frames.

view_window() {
    VIEW=$(xdotool search --onlyvisible --name '^Virtuelle Launcher$' 2>/dev/null | head -1)
    [ -n "$VIEW" ]
}


# "x y width height" of a window with its frame.
frame_box() {
    local x y left right top bottom
    x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
    echo $((x - left)) $((y - top)) $((WIDTH + left + right)) $((HEIGHT + top + bottom))
}

# The frame's close button, top right, as a user closes a window that never
# takes the keys (so Alt+F4 cannot reach it).
click_close_button() {
    local box
    read -r -a box < <(frame_box "$1")
    xdotool mousemove $((box[0] + box[2] - 14)) $((box[1] + 14)) click 1
}
