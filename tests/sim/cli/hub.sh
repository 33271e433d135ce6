#!/usr/bin/env bash
# --hub: launchers behind a hub at dotted port paths, which korvelctl takes;
# again for a hub behind the hub.
#   hub.sh KORVEL_SIM KORVELCTL
set -euo pipefail
SIM=$1 CTL=$2
. "$(dirname "$0")/common.sh"

out=$("$SIM" --hub 4 --launchers 5 -- sh -c "'$CTL' list && '$CTL' up 1-1.4") || fail "korvel-sim --hub: $out"
echo "$out"
for port in 1-1.1 1-1.2 1-1.3 1-1.4 1-2; do
    grep -Eq "^[0-9]+ +$port +001/00[3-7] " <<<"$out" || fail "no launcher listed at $port"
done
grep -Eq '^launcher [0-9] \(001/00. at 1-1\.4\): 1 commands, motion up' <<<"$out" || fail "up did not reach 1-1.4"

tree=$("$SIM" --hub 3 --hub 2 --launchers 3 -- lsusb -t) || fail "lsusb -t behind two hubs: $tree"
echo "$tree"
grep -q 'Port 1: Dev 2, If 0, Class=.*Driver=hub/3p, 480M' <<<"$tree" || fail "the outer hub"
grep -q 'Port 1: Dev 3, If 0, Class=.*Driver=hub/2p, 480M' <<<"$tree" || fail "the hub behind it"
[ "$(grep -c 'Driver=usbhid, 12M' <<<"$tree")" = 6 ] || fail "three launchers, two interfaces each"

set +e
"$SIM" --hub 40 -- true 2>/dev/null
[ $? = 2 ] || fail "--hub 40 is refused with 2"
echo PASS
