#!/usr/bin/env bash
# --share: a program run as another user reaches the launchers, opens their
# root:root 0664 nodes read-only and is refused as by a real kernel: korvelctl
# exits 3 (no permission) and the launcher receives nothing.
#   share.sh KORVEL_SIM KORVELCTL
set -euo pipefail
SIM=$1 CTL=$2
. "$(dirname "$0")/common.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to run a program as another user"; exit 77; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# The other user must reach the build itself (korvel-sim hands it the
# emulation's preload from there): not so in a tree under root's home.
for file in "$CTL" "$(dirname "$SIM")"/libkorvel-sim-preload.so; do
    as_nobody test -r "$file" ||
        { echo "SKIP: another user cannot read $file (the tree is not open to others)"; exit 77; }
done

set +e
out=$("$SIM" --share --launchers 1 -- sh -c "
    stat -c '%a %U:%G' \"\$UMOCKDEV_DIR/dev/bus/usb/001/002\"
    $(declare -f as_nobody); as_nobody '$CTL' up 0" 2>&1)
status=$?
set -e
echo "$out"
[ $status = 3 ] || fail "korvelctl as nobody exited $status, not 3 (no permission)"
grep -q '^664 root:root$' <<<"$out" || fail "the node is not root:root 0664"
grep -q 'EPERM' <<<"$out" || fail "no EPERM from the read-only file"
grep -q '^launcher 0 (001/002 at 1-1): 0 commands' <<<"$out" || fail "the launcher received a command"

# Without --share the testbed is korvel-sim's user's alone: another user finds no launcher.
count=$("$SIM" --launchers 1 -- sh -c "$(declare -f as_nobody); as_nobody '$CTL' count" 2>/dev/null)
count=${count%%$'\n'*}
[ "$count" = 0 ] || fail "another user counted '$count' launchers in an unshared testbed"
echo PASS
