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
echo PASS
