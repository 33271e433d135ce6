#!/usr/bin/env bash
# Installs, purges, and upgrades from the single korvel package of 1.6.0, on
# a brand-new Debian 12 root (mmdebstrap, as root; skipped where that cannot
# be made): the packages of DEBS_DIR, the old one built with cpack from the
# last commit that had it.
#   package-round.sh SOURCE_DIR DEBS_DIR
set -euo pipefail
src=$1 debs=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || skip "a fresh root needs root (chroot, mounts)"
unshare -m true 2>/dev/null || skip "no mount namespace here"
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || skip "no git history to build the 1.6.0 package from"
ls "$debs"/libkorvel1_*.deb >/dev/null 2>&1 || fail "no packages in $debs (the debian_package test makes them)"
tar=${KORVEL_DEBIAN_ROOT:-/var/tmp/korvel-bookworm.tar}
[ -f "$tar" ] || rm -rf --one-file-system "$tar" # a cache made wrongly is made again
if [ ! -s "$tar" ]; then
    command -v mmdebstrap >/dev/null || skip "no mmdebstrap to make a Debian 12 root"
    rm -rf --one-file-system "$tar.part"
    mmdebstrap --variant=apt --format=tar --include=ca-certificates bookworm "$tar.part" >/dev/null 2>&1 ||
        skip "mmdebstrap could not make a Debian 12 root (no network?)"
    mv "$tar.part" "$tar"
fi
scratch=$(mktemp -d /var/tmp/korvel-round.XXXXXX)
trap 'rm -rf --one-file-system "$scratch"' EXIT

# The single package, as 1.6.0 made it: the tree before cpack was dropped.
dropped=$(git -C "$src" log -1 --format=%H -S'include(CPack)' -- data/CMakeLists.txt)
[ -n "$dropped" ] || fail "no commit with the cpack package in the history"
old=$dropped
git -C "$src" show "$old:data/CMakeLists.txt" | grep -q 'include(CPack)' || old=$dropped^
mkdir "$scratch/old"
git -C "$src" archive "$old" | tar -x -C "$scratch/old"
cmake -S "$scratch/old" -B "$scratch/old/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKORVEL_SIM=OFF \
    -DKORVEL_MQTT=ON >"$scratch/old.log" 2>&1 &&
    cmake --build "$scratch/old/build" -j 8 >>"$scratch/old.log" 2>&1 &&
    (cd "$scratch/old/build" && cpack -G DEB >>"$scratch/old.log" 2>&1) ||
    { tail -n 30 "$scratch/old.log"; fail "the 1.6.0 package did not build"; }

root=$scratch/root
mkdir "$root"
tar -xf "$tar" -C "$root"
mkdir "$root/root/new" "$root/root/old"
find "$debs" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' -exec cp {} "$root/root/new/" \;
cp "$scratch/old/build"/korvel_*.deb "$root/root/old/"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cat >"$root/root/round.sh" <<'ROUND'
#!/bin/bash
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*"; exit 1; }
packages="libkorvel1 libkorvel-dev tavrin korvel-tools korvel-mqtt korvel"
works() { # the programs start and reach virtual launchers; the library is in ld.so's cache
    korvelctl --version >/dev/null || fail "$1: korvelctl"
    korvel-mqtt --version >/dev/null || fail "$1: korvel-mqtt"
    korvel-sim --launchers 2 -- korvelctl count >/tmp/sim.out 2>&1 || true
    [ "$(head -n 1 /tmp/sim.out)" = 2 ] || fail "$1: korvel-sim and korvelctl: $(cat /tmp/sim.out)"
    status=0
    env -u DISPLAY Tavrin 2>/tmp/tavrin.err || status=$?
    [ $status = 1 ] && grep -q display /tmp/tavrin.err || fail "$1: Tavrin ($status): $(cat /tmp/tavrin.err)"
    ldconfig -p | grep -q 'libKorvel.so.1 ' || fail "$1: libKorvel not in the loader's cache"
    getent group korvel >/dev/null || fail "$1: no group korvel"
    getent passwd korvel >/dev/null || fail "$1: no user korvel"
}
gone() { # nothing of ours left
    for package in $packages; do
        ! dpkg-query -W -f='${db:Status-Abbrev}\n' "$package" 2>/dev/null | grep -q '^[a-z][a-z]' ||
            [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package")" = "un " ] ||
            fail "$1: $package is still there: $(dpkg-query -W -f='${db:Status-Abbrev}' "$package")"
    done
    for file in /usr/bin/korvelctl /usr/bin/Tavrin /usr/bin/korvel-mqtt /usr/include/Korvel.h \
                /usr/lib/udev/rules.d/70-korvel.rules /usr/lib/systemd/system/korvel-mqtt.service; do
        [ ! -e "$file" ] || fail "$1: $file is left"
    done
    ! ldconfig -p | grep -q libKorvel || fail "$1: libKorvel still in the loader's cache"
}
apt-get update -q >/tmp/apt.log 2>&1 && ! grep -q '^W: Failed to fetch' /tmp/apt.log ||
    { echo "SKIP: apt cannot reach Debian's archive from here"; exit 77; }
echo "== install"
apt-get install -y -q --no-install-recommends /root/new/*.deb >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; fail "install"; }
works install
echo "== purge"
apt-get purge -y -q $packages >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; fail "purge"; }
gone purge
echo "== the single package of 1.6.0"
apt-get install -y -q --no-install-recommends /root/old/korvel_*.deb >/tmp/apt.log 2>&1 ||
    { tail -n 30 /tmp/apt.log; fail "install 1.6.0"; }
korvelctl --version >/dev/null || fail "1.6.0: korvelctl"
echo "== upgrade"
apt-get install -y -q --no-install-recommends /root/new/*.deb >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; fail "upgrade"; }
works upgrade
[ "$(dpkg-query -W -f='${Version}' korvel)" = "$(dpkg-deb -f /root/new/korvel_*_all.deb Version)" ] || fail "korvel not upgraded"
for file in /usr/bin/korvelctl:korvel-tools /usr/bin/Tavrin:tavrin /usr/include/Korvel.h:libkorvel-dev \
            /usr/lib/udev/rules.d/70-korvel.rules:libkorvel1 /usr/lib/systemd/system/korvel-mqtt.service:korvel-mqtt; do
    [ -f "${file%%:*}" ] || fail "upgrade: ${file%%:*} is gone"
    [ "$(dpkg -S "${file%%:*}" | cut -d: -f1)" = "${file#*:}" ] || fail "upgrade: ${file%%:*} belongs to $(dpkg -S "${file%%:*}")"
done
echo "== purge after the upgrade"
apt-get purge -y -q $packages >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log; fail "purge after upgrade"; }
gone "purge after upgrade"
echo PASS
ROUND
chmod +x "$root/root/round.sh"
unshare -m --propagation private bash -c '
    r=$1
    mount -t proc proc "$r/proc" && mount --rbind /dev "$r/dev" && mount --rbind /sys "$r/sys" &&
        mount -t tmpfs tmpfs "$r/tmp" || exit 97
    exec chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin /root/round.sh
' round "$root"
