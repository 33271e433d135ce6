#!/bin/bash
# Without a display: one line that says so, status 1, no abort.
. "$(dirname "$0")/session.sh"

# No display at all, then only a Wayland one (a Wayland session without XWayland).
while read -r session; do
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM $session "$TAVRIN" \
        >"$WORK/out" 2>"$WORK/err" || status=$?
    [ $status = 1 ] || fail "${session:-no display}: status $status"
    [ "$(wc -l <"$WORK/err")" = 1 ] || fail "${session:-no display}: said: $(cat "$WORK/err")"
    grep -q '^Tavrin: .*display.*DISPLAY' "$WORK/err" || fail "${session:-no display}: said: $(cat "$WORK/err")"
    [ ! -s "$WORK/out" ] || fail "${session:-no display}: wrote to stdout"
    echo "no-display (${session:-none}): ok ($(cat "$WORK/err"))"
done <<'SESSIONS'

WAYLAND_DISPLAY=wayland-0
WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland
XDG_SESSION_TYPE=wayland
SESSIONS
