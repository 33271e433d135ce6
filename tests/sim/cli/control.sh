#!/usr/bin/env bash
# The control FIFO while korvelctl runs: unplug, plug, faults, and lines refused.
#   control.sh KORVEL_SIM KORVELCTL
set -euo pipefail
SIM=$1 CTL=$2
. "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fifo=$work/control

# The program under test drives the FIFO itself, waiting for each change to show.
cat >"$work/script" <<SCRIPT
set -e
count() { "$CTL" count; }
until_count() { for _ in \$(seq 200); do [ "\$(count)" = \$1 ] && return 0; sleep 0.1; done; return 1; }
[ "\$(count)" = 2 ]
"$CTL" up 1
"$CTL" up 1 --for 3000 & moving=\$!
sleep 0.5
echo 'unplug 1' >"$fifo"
until_count 1
wait \$moving || true # its stop went to a launcher no longer there
echo plug >"$fifo"
until_count 2
for line in 'bogus' 'unplug 9' 'fault 0 warp EIO' 'fault 0 claim' 'unplug 1'; do echo "\$line" >"$fifo"; done
# Lasting faults end when cleared, for one launcher or all.
for line in 'fault 0 control EPIPE' 'fault 2 claim EBUSY' 'fault clear 0' 'fault clear'; do echo "\$line" >"$fifo"; done
echo 'fault 0 open EACCES' >"$fifo"
sleep 0.5
"$CTL" fire all || [ \$? = 3 ] # launcher 0's node refuses write access: no permission, the others fire
echo 'fault clear 0' >"$fifo"
sleep 0.5
"$CTL" fire all
SCRIPT
out=$("$SIM" --launchers 2 --control "$fifo" -- sh "$work/script") || fail "the script failed: $out"
echo "$out"
has() { grep -Eq "$1" <<<"$out" || fail "no line like: $1"; }
has '^control: unplugged launcher 1 \(001/00[23] at 1-[12]\)$'
has '^control: plugged launcher 2 \(001/004 at 1-[12]\)$'
has "^control: refused 'bogus': expected 'unplug N', 'plug', 'fault N OP ERRNO \[once\]' or 'fault clear \[N\]'$"
has '^control: launcher 0: lasting faults cleared$'
has "^control: every launcher's lasting faults cleared$"
has "^control: refused 'unplug 9': there is no launcher 9 \(3 launchers, numbered from 0\)$"
has "^control: refused 'fault 0 warp EIO': 'warp' is not one of open config claim control release$"
has "^control: refused 'fault 0 claim': expected"
has "^control: refused 'unplug 1': launcher 1 is unplugged$"
has '^control: launcher 0: every open fails with EACCES$'
# The up reached launcher 1 before its cable went; the refused open moved nothing.
has '^launcher 1 \(001/00.\) received up'
[ "$(grep -c '^launcher 0 (001/...) received fire' <<<"$out")" = 1 ] || fail "launcher 0: one fire refused, one through"
[ "$(grep -c '^launcher 2 (001/004) received fire' <<<"$out")" = 2 ] || fail "the plugged launcher got both"
# Unplugged, its motors stopped where it stood, some way up.
has '^launcher 1 \(001/00. at 1-., unplugged\): [12] commands, motion stop(, at the top end stop)?, pan \+0\.0°, tilt \+([1-9][0-9]*\.[0-9]|0\.[1-9])°, 0 shots, last up$'
[ ! -e "$fifo" ] || fail "the FIFO is left behind"

# A path that is not a FIFO is refused before anything starts.
touch "$work/plain"
set +e
err=$("$SIM" --control "$work/plain" -- true 2>&1)
status=$?
set -e
[ $status = 2 ] || fail "--control on a plain file exits $status"
echo "$err" | grep -q 'exists and is not a FIFO' || fail "--control on a plain file says: $err"
echo PASS
