#!/bin/bash
# The closed launcher list with 130 launchers: entries from 120 on read in full, so that
# "Launcher 128" does not look like "Launcher 12" or any of its neighbours.
. "$(dirname "$0")/session.sh"
start_x
start_panel --launchers 130

# The box: 15, 147 dialog units, 59 wide; the closed box is 22 pixels high.
client_geometry
readonly BOX="89 22 $((X + 23)) $((Y + 239))"
changed() { grab "$next" $BOX && ! same_image "$next" "$shown"; }
shows() { # FILE: the box once it has changed from what it showed before
    next=$1
    eventually changed || fail "the box did not change for $1"
    shown=$1
}
shown=$WORK/start.png
grab "$shown" $BOX
# The list has the focus: End chooses the last entry, Up the one before.
xdotool key End
shows "$WORK/129.png"
xdotool key Up
shows "$ARTIFACTS/closed-box-128.png"
screenshot closed-box
for entry in 127 126 125 124 123 122 121 120; do
    xdotool key Up
    shows "$WORK/$entry.png"
done
for entry in 120 121 122 123 124 125 126 127 129; do
    ! same_image "$WORK/$entry.png" "$ARTIFACTS/closed-box-128.png" || fail "Launcher $entry looks like Launcher 128"
done
[ "$(command_lines)" = 0 ] || fail "choosing entries sent a command"
echo "closed-box: ok"
