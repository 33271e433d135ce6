#!/usr/bin/env bash
# korvel-sim runs a script of korvelctl calls and reports what each virtual launcher received.
set -euo pipefail
sim=$1 ctl=$2
out=$("$sim" --launchers 3 --device 1130:0203 -- sh -c "\"$ctl\" count && \"$ctl\" up 1 --for 200 && \"$ctl\" fire all")
echo "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ "$(echo "$out" | head -n 1)" = 3 ] || fail "count"
grep -q '^launcher 1 (001/...) received up: 00 00 00 01 00' <<<"$out" || fail "up on 1"
grep -q '^launcher 1 (001/...) received stop: 00 00 00 00 00 00' <<<"$out" || fail "stop on 1"
# The summary tells where each turret stands: up for 200 ms at 20 degrees a second is about 4 degrees.
[ "$(grep -c 'received fire' <<<"$out")" = 3 ] || fail "fire all"
grep -Eq '^launcher 1 \(001/... at 1-[1-3]\): 3 commands, motion stop, pan \+0\.0°, tilt \+[3-9]\.[0-9]°, 1 shots, last fire$' <<<"$out" ||
    fail "summary"
grep -q '^launcher 0 (001/... at 1-.): 1 commands' <<<"$out" || fail "summary 0"
# A turret driven into its end stops reads as stopped there, still commanded to move.
out=$("$sim" --launchers 1 -- sh -c "\"$ctl\" left-up 0 && sleep 2.5")
grep -q '^launcher 0 (001/002 at 1-1): 1 commands, motion left+up, at the left and top end stops, pan -135.0°, tilt +35.0°, 0 shots, last left+up$' <<<"$out" ||
    fail "end stops: $out"
# The program's exit status comes through.
set +e
"$sim" --launchers 1 -- "$ctl" up 5 >/dev/null 2>&1
[ $? -eq 1 ] || fail "exit status"

# No desktop: --view says so and fails instead of crashing.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$sim" --view -- true 2>&1 >/dev/null)
[ $? -eq 1 ] || fail "--view without a display"
grep -q 'needs a desktop' <<<"$err" || fail "--view without a display says: $err"

# --serve: a program started by hand with the printed environment reaches the launchers.
log=$(mktemp)
"$sim" --launchers 2 --serve >"$log" &
serve=$!
for _ in $(seq 50); do grep -q '^  export ' "$log" && break; sleep 0.1; done
count=$(env $(sed -n 's/^  export //p' "$log") "$ctl" count)
kill -INT $serve
wait $serve
[ "$count" = 2 ] || fail "--serve: korvelctl counted '$count'"
rm -f "$log"
echo PASS
