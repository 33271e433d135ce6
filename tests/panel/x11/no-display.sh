#!/bin/bash
# Without a display: one line that says so, status 1, no abort.
. "$(dirname "$0")/session.sh"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM "$TAVRIN" >"$WORK/out" 2>"$WORK/err" || status=$?
[ $status = 1 ] || fail "status $status"
[ "$(wc -l <"$WORK/err")" = 1 ] || fail "said: $(cat "$WORK/err")"
grep -q '^Tavrin: .*display.*DISPLAY' "$WORK/err" || fail "said: $(cat "$WORK/err")"
[ ! -s "$WORK/out" ] || fail "wrote to stdout"
echo "no-display: ok ($(cat "$WORK/err"))"
