#!/usr/bin/env bash
# Builds the .deb and checks its dependencies and contents.
set -euo pipefail
build=$1 mqtt=${2:-0}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/korvel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libusb-0.1-4 libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    echo "$depends" | grep -q "\b$package\b" || fail "no dependency on $package"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' > "$scratch/files"
cat "$scratch/files"
for file in usr/bin/Tavrin usr/bin/korvelctl usr/include/Korvel.h usr/lib/udev/rules.d/70-korvel.rules \
            usr/share/applications/tavrin.desktop usr/share/icons/hicolor/32x32/apps/tavrin.png; do
    grep -qx "$file" "$scratch/files" || fail "$file not in the package"
done
if [ "$mqtt" = 1 ]; then
    for file in usr/bin/korvel-mqtt usr/lib/systemd/system/korvel-mqtt.service \
                usr/share/doc/korvel/examples/mosquitto-korvel.acl usr/share/doc/korvel/examples/korvel-mqtt.default; do
        grep -qx "$file" "$scratch/files" || fail "$file not in the package"
    done
    echo "$depends" | grep -q "\blibmosquitto1\b" || fail "no dependency on libmosquitto1"
fi
grep -q 'usr/lib/.*libKorvel.so.1.6.0$' "$scratch/files" || fail "library not in the package"
grep -q 'usr/lib/.*pkgconfig/korvel.pc$' "$scratch/files" || fail "korvel.pc not in the package"
grep -q 'usr/lib/.*cmake/Korvel/KorvelConfig.cmake$' "$scratch/files" || fail "CMake package not in the package"

# The postinst applies the udev rule to launchers already plugged in, and
# never fails an install, with or without udev.
dpkg-deb -e "$deb" "$scratch/control"
postinst=$scratch/control/postinst
[ -x "$postinst" ] || fail "no executable postinst in the package"
sh -n "$postinst" || fail "postinst is no valid shell script"
mkdir "$scratch/recording" "$scratch/failing" "$scratch/none"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/udevadm.log" >"$scratch/recording/udevadm"
printf '#!/bin/sh\necho "udevadm: cannot reach udevd" >&2\nexit 1\n' >"$scratch/failing/udevadm"
chmod +x "$scratch/recording/udevadm" "$scratch/failing/udevadm"
# Never the machine's own accounts: getent finds no korvel, the tools only record.
for bin in recording failing none; do
    printf '#!/bin/sh\nexit 2\n' >"$scratch/$bin/getent"
    for tool in groupadd useradd; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/accounts.log" >"$scratch/$bin/$tool"
    done
    chmod +x "$scratch/$bin/getent" "$scratch/$bin/groupadd" "$scratch/$bin/useradd"
done
expected_calls='control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=1130 --attr-match=idProduct=0202'

# Runs the postinst with udevadm from BIN, in a private /run with or without udev's directory.
run_postinst() { # udev|no-udev BIN ARGUMENT
    rm -f "$scratch/udevadm.log" "$scratch/accounts.log"
    unshare -m sh -c 'mount -t tmpfs tmpfs /run && { [ "$1" = no-udev ] || mkdir /run/udev; } &&
                      PATH=$2 exec "$4" "$3"' postinst "$@" "$postinst"
}
if unshare -m true 2>/dev/null; then
    while read -r udev bin argument calls; do
        run_postinst "$udev" "$scratch/$bin" "$argument" || fail "postinst $argument ($udev, udevadm $bin) failed"
        actual=$(cat "$scratch/udevadm.log" 2>/dev/null || true)
        case $calls in
        none) [ -z "$actual" ] || fail "postinst $argument ($udev) called udevadm: $actual" ;;
        reload-and-trigger) [ "$actual" = "$expected_calls" ] || fail "postinst $argument ($udev) called: $actual" ;;
        esac
        accounts=$(cat "$scratch/accounts.log" 2>/dev/null || true)
        if [ "$argument" = configure ]; then
            echo "$accounts" | grep -q '^groupadd --system korvel$' || fail "postinst made no group korvel: $accounts"
            echo "$accounts" | grep -q '^useradd --system --gid korvel .* korvel$' || fail "postinst made no user korvel: $accounts"
        else
            [ -z "$accounts" ] || fail "postinst $argument touched accounts: $accounts"
        fi
    done <<'CASES'
udev       recording configure     reload-and-trigger
udev       failing   configure     -
udev       none      configure     none
no-udev    recording configure     none
udev       recording abort-upgrade none
CASES
else
    echo "no mount namespace here: postinst run only where udevadm is missing"
    PATH=$scratch/none "$postinst" configure || fail "postinst failed without udevadm"
fi
echo PASS
