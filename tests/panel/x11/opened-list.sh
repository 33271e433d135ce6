#!/bin/bash
# The launcher list opened with N launchers (argument after the common ones): below the box,
# within the height its template gives box and list together (83 units: 135 pixels), whole
# rows, and a scroll bar when there are more entries than rows.
. "$(dirname "$0")/session.sh"
readonly LAUNCHERS=$1
start_x
start_panel --launchers "$LAUNCHERS"

# The box: 15, 147 dialog units at 6 x 13 pixels per 4 x 8 units.
client_geometry
readonly BOX_X=$((X + 23)) BOX_Y=$((Y + 239)) TEMPLATE_HEIGHT=135
# The pointer away from where the list opens, so that no row is highlighted under it.
xdotool mousemove 0 0
xdotool key alt+Down
popup() { POPUP=$(xdotool search --onlyvisible --class Tavrin 2>/dev/null | grep -vx "$WINDOW" | head -1); [ -n "$POPUP" ]; }
eventually popup || fail "the list did not open"
client_geometry "$POPUP"
opened=$ARTIFACTS/list-$LAUNCHERS-opened.png
# Drawn once the list shows its first entry highlighted.
drawn() { grab "$opened" "$WIDTH" "$HEIGHT" "$X" "$Y" && [ "$(pixel "$opened" 1 1)" != "$(pixel "$opened" 1 $((HEIGHT - 2)))" ]; }
eventually drawn || fail "the opened list shows no highlighted entry"
screenshot "list-$LAUNCHERS"

(( X == BOX_X )) || fail "list at x $X, box at $BOX_X"
(( Y > BOX_Y + 12 && Y <= BOX_Y + 30 )) || fail "list at y $Y, not below the box at $BOX_Y"
(( Y + HEIGHT <= BOX_Y + TEMPLATE_HEIGHT )) || fail "list ends $((Y + HEIGHT - BOX_Y)) pixels below the box's top"

# Rows: the highlighted first entry's height, down the list's left edge inside its frame.
ground=$(pixel "$opened" 1 $((HEIGHT - 2)))
row=$(convert "$opened" -crop "1x$((HEIGHT - 2))+1+1" txt:- | tail -n +2 | grep -vcF "#$ground" || true)
(( row >= 10 )) || fail "rows of $row pixels"
rows=$(((HEIGHT - 2) / row))
# A scroll bar: the list's right edge differs from its ground beside the last row.
scroll_bar=no
[ "$(pixel "$opened" $((WIDTH - 4)) $((HEIGHT - 2 - row / 2)))" != "$ground" ] && scroll_bar=yes
if (( LAUNCHERS * row <= TEMPLATE_HEIGHT - (Y - BOX_Y) - 2 )); then
    [ "$rows" = "$LAUNCHERS" ] && [ $scroll_bar = no ] || fail "$rows rows, scroll bar: $scroll_bar"
else
    [ $scroll_bar = yes ] || fail "$rows rows of $LAUNCHERS without a scroll bar"
    (( Y + HEIGHT + row > BOX_Y + TEMPLATE_HEIGHT )) || fail "room for more than $rows rows"
fi
xdotool key Escape
[ "$(command_lines)" = 0 ] || fail "opening the list sent a command"
echo "opened-list $LAUNCHERS: ok ($rows rows of $row pixels, scroll bar: $scroll_bar)"
