#!/usr/bin/env bash
# Installs into a scratch root, checks what lands there, and builds a consumer
# against it twice (pkg-config, find_package) that must move a virtual launcher.
set -euo pipefail
build=$1 src=$2 sim=$3 mqtt=${4:-0} web=${5:-0}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$root" >/dev/null
libdir=$(cd "$root" && dirname "$(find . -name libKorvel.so.1.6.0 | head -n 1)" | sed 's|^\./||')
(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) > "$scratch/got"
sed "s|^LIBDIR/|$libdir/|" <<'LIST' | sort > "$scratch/want"
LIBDIR/libKorvel.so
LIBDIR/libKorvel.so.1
LIBDIR/libKorvel.so.1.6.0
LIBDIR/pkgconfig/korvel.pc
LIBDIR/cmake/Korvel/KorvelConfig.cmake
LIBDIR/cmake/Korvel/KorvelConfigVersion.cmake
LIBDIR/cmake/Korvel/KorvelTargets.cmake
LIBDIR/cmake/Korvel/KorvelTargets-BUILDTYPE.cmake
include/Korvel.h
bin/Tavrin
bin/korvelctl
share/applications/tavrin.desktop
share/icons/hicolor/32x32/apps/tavrin.png
share/icons/hicolor/48x48/apps/tavrin.png
lib/udev/rules.d/70-korvel.rules
share/man/man1/korvelctl.1
share/man/man1/Tavrin.1
bin/korvel-sim
LIBDIR/korvel/libkorvel-sim-preload.so
share/man/man1/korvel-sim.1
LIST
if [ "$mqtt" = 1 ]; then # the MQTT bridge, built when its libraries were found
    printf '%s\n' bin/korvel-mqtt lib/systemd/system/korvel-mqtt.service share/man/man1/korvel-mqtt.1 \
        share/doc/korvel/examples/mosquitto-korvel.acl share/doc/korvel/examples/korvel-mqtt.default >> "$scratch/want"
    sort -o "$scratch/want" "$scratch/want"
fi
if [ "$web" = 1 ]; then # the web page, built when node and npm were found
    printf '%s\n' share/korvel/web/index.html share/doc/korvel/examples/mosquitto-korvel-web.conf >> "$scratch/want"
    sort -o "$scratch/want" "$scratch/want"
fi
sed -i 's|KorvelTargets-[a-z]*\.cmake|KorvelTargets-BUILDTYPE.cmake|' "$scratch/got"
diff -u "$scratch/want" "$scratch/got" || fail "installed files differ"
if [ "$web" = 1 ]; then
    # One file that loads nothing else: served without a Content-Type, a page
    # loads no module script or stylesheet, and it fetches nothing from outside.
    ! grep -Eqi '<script[^>]* (src|type="module")|<link[^>]*stylesheet' "$root/share/korvel/web/index.html" ||
        fail "the installed page loads files of its own"
    grep -q "^http_dir /usr/share/korvel/web$" "$root/share/doc/korvel/examples/mosquitto-korvel-web.conf" ||
        fail "the example listener does not serve the installed page"
fi
[ "$(readlink "$root/$libdir/libKorvel.so")" = libKorvel.so.1 ] || fail "dev link"
[ "$(readlink "$root/$libdir/libKorvel.so.1")" = libKorvel.so.1.6.0 ] || fail "soname link"
grep -q 'TAG+="uaccess"' "$root/lib/udev/rules.d/70-korvel.rules" || fail "udev rule"
# The seat user and the group korvel, nobody else: never world-writable.
grep -q 'GROUP="korvel", MODE="0660"' "$root/lib/udev/rules.d/70-korvel.rules" || fail "udev rule's group and mode"
! grep -Eq 'MODE="[0-7]*[2367]"' "$root/lib/udev/rules.d/70-korvel.rules" || fail "udev rule makes the node world-writable"
if [ "$mqtt" = 1 ]; then
    unit=$root/lib/systemd/system/korvel-mqtt.service
    for line in User=korvel Group=korvel EnvironmentFile=/etc/default/korvel-mqtt 'ExecStart=korvel-mqtt $KORVEL_MQTT_OPTIONS'; do
        grep -qxF "$line" "$unit" || fail "unit lacks $line"
    done
    if command -v systemd-analyze >/dev/null && [ -d /run/systemd/system ]; then
        # systemd looks the bare name up in its own path, where this scratch install is not.
        sed "s|^ExecStart=korvel-mqtt |ExecStart=$root/bin/korvel-mqtt |" "$unit" >"$scratch/korvel-mqtt.service"
        systemd-analyze verify "$scratch/korvel-mqtt.service" || fail "systemd-analyze verify: the unit"
    fi
fi
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$root/share/applications/tavrin.desktop"; fi
echo "installed: $(wc -l < "$scratch/got") files as expected"

# The installed programs start as they are, with no ldconfig and no
# LD_LIBRARY_PATH: Tavrin finds libKorvel through its RUNPATH, relative to
# where it lies, so the tree works wherever it is put.
[ "$(readelf -d "$root/bin/Tavrin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')" = "\$ORIGIN/../$libdir" ] ||
    fail "Tavrin's RUNPATH: $(readelf -d "$root/bin/Tavrin" | grep -E 'RUNPATH|RPATH')"
moved=$scratch/moved/opt/korvel
mkdir -p "$(dirname "$moved")" && cp -a "$root" "$moved"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
    "$moved/bin/Tavrin" 2>"$scratch/tavrin.err" || status=$?
[ $status = 1 ] && grep -q '^Tavrin: .*display' "$scratch/tavrin.err" ||
    fail "installed Tavrin did not start (status $status): $(cat "$scratch/tavrin.err")"
for program in korvelctl $([ "$mqtt" = 1 ] && echo korvel-mqtt); do
    env -u LD_LIBRARY_PATH "$moved/bin/$program" --version >/dev/null || fail "installed $program did not start"
done
# korvel-sim puts its programs under the preload installed beside it, not the build tree's.
# shellcheck disable=SC2016
preload=$(env -u LD_PRELOAD "$moved/bin/korvel-sim" --launchers 1 -- /bin/sh -c 'echo "$LD_PRELOAD"' | head -n 1)
[ "${preload%%:*}" = "$moved/bin/../$libdir/korvel/libkorvel-sim-preload.so" ] || fail "installed korvel-sim's preload: $preload"
env -u LD_PRELOAD "$moved/bin/korvel-sim" --launchers 2 -- "$moved/bin/korvelctl" count | grep -qx 2 ||
    fail "installed korvel-sim and korvelctl did not count two launchers"
for page in "$root"/share/man/man1/*.1; do
    [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)" ] ||
        fail "man page $page: $(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
done

moves_a_launcher() { # consumer binary
    local out
    out=$("$sim" --launchers 2 -- env LD_LIBRARY_PATH="$root/$libdir" "$1")
    echo "$out"
    echo "$out" | grep -q '^2 launchers$' || fail "$1 did not count"
    echo "$out" | grep -q '^launcher 0 (.*) received right: ' || fail "$1 did not move launcher 0"
}

# pkg-config, the way a Makefile would.
PKG_CONFIG_PATH=$root/$libdir/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion korvel)" = 1.6.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$scratch/consumer-pc" "$src/tests/install/consumer/main.cpp" $(pkg-config --cflags --libs korvel)
moves_a_launcher "$scratch/consumer-pc"

# find_package(Korvel) and the imported target.
cmake -S "$src/tests/install/consumer" -B "$scratch/consumer-cmake" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$scratch/consumer-cmake" >/dev/null
moves_a_launcher "$scratch/consumer-cmake/consumer"
echo PASS
