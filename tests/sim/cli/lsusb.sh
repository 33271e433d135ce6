#!/usr/bin/env bash
# Debian's lsusb, a libusb 1.0 program, lists and describes the virtual launchers.
#   lsusb.sh KORVEL_SIM ARTIFACT_DIR
set -euo pipefail
SIM=$1 artifacts=$2
. "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'kill $SERVE_PID 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Unbound, so that lsusb can read the report descriptors itself.
serve "$work/serve.log" --launchers 2 --device 046d:c077 --no-kernel-driver
list=$(against lsusb) || fail "lsusb failed: $list"
echo "$list"
[ "$(echo "$list" | grep -c 'ID 1130:0202')" = 2 ] || fail "lsusb lists two launchers"
echo "$list" | grep -q '^Bus 001 Device 001: ID 1d6b:0002 ' || fail "root hub of bus 1"
echo "$list" | grep -q '^Bus 002 Device 002: ID 046d:c077' || fail "the other device"

verbose=$(against lsusb -v -d 1130:0202 2>"$work/err") || fail "lsusb -v failed: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "lsusb -v complained: $(cat "$work/err")"
for expected in 'idVendor           0x1130' 'idProduct          0x0202' 'bNumInterfaces          2' \
    'Report Descriptor: (length is 21)' 'Report Descriptor: (length is 27)' 'bEndpointAddress     0x82  EP 2 IN' \
    'Device Status:     0x0000' '(Bus Powered)'; do
    [ "$(echo "$verbose" | grep -cF "$expected")" -ge 2 ] || fail "lsusb -v: '$expected' for each launcher"
done
! echo "$verbose" | grep -q 'UNAVAILABLE' || fail "report descriptors unavailable without a kernel driver"
mkdir -p "$artifacts"
against lsusb -v -s 001:002 >"$artifacts/lsusb-v-launcher.txt"

tree=$(against lsusb -t 2>&1) || fail "lsusb -t failed: $tree"
echo "$tree"
! echo "$tree" | grep -qi 'no such file' || fail "lsusb -t misses attributes: $tree"
echo "$tree" | grep -q 'Bus 01.Port 1: Dev 1, Class=root_hub, Driver=dummy_hcd/8p, 480M' || fail "lsusb -t root hub"
for dev in 2 3; do
    for intf in 0 1; do
        echo "$tree" | grep -Eq "Port [12]: Dev $dev, If $intf, .*12M" || fail "lsusb -t: device $dev interface $intf"
    done
done
kill -TERM $SERVE_PID
wait $SERVE_PID

# Root hubs are devices: with no launcher lsusb lists bus 1's, named after the running kernel.
serve "$work/serve.log" --launchers 0
list=$(against lsusb) || fail "lsusb with no launcher failed: $list"
[ "$list" = "Bus 001 Device 001: ID 1d6b:0002 $(uname -s) $(uname -r) dummy_hcd Dummy host controller" ] ||
    fail "lsusb with no launcher: $list"
hub=$(against lsusb -v -s 001:001 2>&1) || fail "lsusb -v of the root hub failed: $hub"
! grep -q "can't" <<<"$hub" || fail "lsusb -v of the root hub: $hub"
release=$(uname -r)
bcd=$(printf '%d.%02d' "${release%%.*}" "$(cut -d. -f2 <<<"$release")")
grep -q "bcdDevice *$bcd\$" <<<"$hub" || fail "bcdDevice is not the kernel's $bcd: $hub"
grep -q 'Port 1: 0000.0100 power$' <<<"$hub" || fail "an empty port 1: $hub"
kill -TERM $SERVE_PID
wait $SERVE_PID

# By default, as on a desktop, the HID driver holds both interfaces: shown,
# and the report descriptors unavailable.
serve "$work/serve.log" --launchers 1
tree=$(against lsusb -t)
[ "$(echo "$tree" | grep -c 'Driver=usbhid')" = 2 ] || fail "lsusb -t shows usbhid on both interfaces: $tree"
[ "$(against lsusb -v -d 1130:0202 | grep -c 'UNAVAILABLE')" = 2 ] || fail "a bound interface cannot be claimed"
echo PASS
