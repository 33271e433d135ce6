#!/bin/bash
# Focus frames by Tab: the list shows its frame from start-up on, the flat fire button and the
# check box show theirs while they have the focus, and each loses it with the focus.
. "$(dirname "$0")/session.sh"
start_x
start_panel

# The tab stops in pixels of the client area: list 15, 147 (59 wide, closed box 22 high);
# "Feuer" 152, 142, 42 x 22 units; "Alle Geräte" 83, 148, 57 x 12 units.
client_geometry
declare -A AREA=([list]="89 22 $((X + 23)) $((Y + 239))" [fire]="63 36 $((X + 228)) $((Y + 231))"
                 [check]="86 20 $((X + 125)) $((Y + 241))")
look() { grab "$WORK/$1-$2.png" ${AREA[$1]}; } # control step
step=0
for control in list fire check; do look $control 0; done
grab "$ARTIFACTS/focus-0-list.png" "$WIDTH" "$HEIGHT" "$X" "$Y"

# After Tab, the control that got the focus and the one that lost it both look different.
moved() { look "$to" $step && look "$from" $step &&
          ! same_image "$WORK/$to-$step.png" "$WORK/$to-$((step - 1)).png" &&
          ! same_image "$WORK/$from-$step.png" "$WORK/$from-$((step - 1)).png"; }
for pair in list:fire fire:check check:list; do
    from=${pair%:*} to=${pair#*:}
    step=$((step + 1))
    xdotool key Tab
    eventually moved || fail "Tab from $from to $to: no focus frame moved"
    grab "$ARTIFACTS/focus-$step-$to.png" "$WIDTH" "$HEIGHT" "$X" "$Y"
    for control in list fire check; do [ $control = "$from" ] || [ $control = "$to" ] || look $control $step; done
done
# Round again: each looks as it did at start-up, the list with its frame as after Tab.
for control in list fire check; do
    same_image "$WORK/$control-0.png" "$WORK/$control-3.png" || fail "$control looks other than at start-up"
done
[ "$(command_lines)" = 0 ] || fail "Tab sent a command"
echo "focus-frames: ok"
