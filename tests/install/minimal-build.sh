#!/usr/bin/env bash
# The build packagers and library users get: -DBUILD_TESTING=OFF -DKORVEL_SIM=OFF
# makes libKorvel, Tavrin and korvelctl while pkg-config sees libusb alone and
# CMake finds no test package, as on a machine with only libusb-dev and qt6-base-dev.
# Xlib and xcb stay findable: qt6-base-dev brings their headers (Tavrin uses xcb).
# Arguments: SOURCE_DIR C++_COMPILER
set -euo pipefail
source_dir=$1
compiler=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$scratch/pkgconfig"
ln -s "$(pkg-config --variable=pcfiledir libusb)/libusb.pc" "$scratch/pkgconfig/"
configure() { # build dir, options...
    local dir=$1
    shift
    PKG_CONFIG_LIBDIR=$scratch/pkgconfig PKG_CONFIG_PATH= cmake -S "$source_dir" -B "$dir" \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON "$@"
}

configure "$scratch/build" -DBUILD_TESTING=OFF -DKORVEL_SIM=OFF >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; fail "configure without the virtual launchers and tests"; }
cmake --build "$scratch/build" -j 4 >"$scratch/build.log" 2>&1 || { tail -40 "$scratch/build.log"; fail "build"; }
for built in launcher/libKorvel.so.1 panel/Tavrin tools/korvelctl; do
    [ -e "$scratch/build/$built" ] || fail "$built not built"
done
[ ! -e "$scratch/build/sim" ] || fail "the virtual launchers were built"

# Tests without the virtual launchers they run on: a clear refusal, not a broken build.
if configure "$scratch/refused" -DKORVEL_SIM=OFF >"$scratch/refused.log" 2>&1; then
    fail "tests configured without the virtual launchers"
fi
grep -q 'need the virtual launchers' "$scratch/refused.log" || { cat "$scratch/refused.log"; fail "no reason given"; }
echo PASS
