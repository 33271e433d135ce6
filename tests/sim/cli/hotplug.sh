#!/usr/bin/env bash
# A launcher plugged and unplugged through the control FIFO reaches a libusb
# 1.0 program's hot-plug callbacks, as the kernel's uevents do.
#   hotplug.sh KORVEL_SIM HOTPLUG_WATCH
set -euo pipefail
SIM=$1 WATCH=$2
. "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fifo=$work/control

cat >"$work/script" <<SCRIPT
"$WATCH" 2 >"$work/events" & watch=\$!
for _ in \$(seq 200); do grep -q watching "$work/events" && break; sleep 0.1; done
echo plug >"$fifo"
for _ in \$(seq 200); do grep -q arrived "$work/events" && break; sleep 0.1; done
echo 'unplug 0' >"$fifo"
wait \$watch
SCRIPT
"$SIM" --launchers 0 --control "$fifo" -- sh "$work/script" || fail "the program saw no arrival and departure: $(cat "$work/events")"
cat "$work/events"
[ "$(sed -n 2p "$work/events")" = "arrived 001/002" ] || fail "no arrival of 001/002"
[ "$(sed -n 3p "$work/events")" = "left 001/002" ] || fail "no departure of 001/002"
echo PASS
