#!/usr/bin/env bash
# Builds the Debian packages as ./dev package does and checks them as Debian
# would: lintian with no error or warning (and each informational tag it
# still reports explained in the README), the split by use, stripped
# binaries with their debug information in -dbgsym, the library's shlibs,
# symbols and ldconfig trigger, and what the maintainer scripts do.
#   package.sh SOURCE_DIR OUT_DIR
set -euo pipefail
src=$1 out=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$out"
"$src/data/make-debs" "$src" "$out" >/dev/null || fail "the packages did not build"
version=$(dpkg-parsechangelog -l "$src/data/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb() { echo "$out/${1}_${version}_${2:-$arch}.deb"; }
for package in libkorvel1 libkorvel-dev tavrin korvel-tools korvel-mqtt; do
    [ -f "$(deb $package)" ] || fail "no package $package"
    [ "$package" = libkorvel-dev ] || [ -f "$(deb $package-dbgsym)" ] || fail "no package $package-dbgsym"
done
[ -f "$(deb korvel all)" ] || fail "no transitional package korvel"

# lintian: no error, no warning; the informational tags left are each in the README.
lintian --fail-on error,warning -I --pedantic "$out"/*.deb >"$scratch/lintian" 2>&1 ||
    { cat "$scratch/lintian"; fail "lintian"; }
cat "$scratch/lintian"
for tag in $(sed -n 's/^[IP]: [^:]*: \([a-z0-9.-]*\).*/\1/p' "$scratch/lintian" | sort -u); do
    grep -q "\`$tag\`" "$src/README.md" || fail "lintian's $tag is not explained in the README"
done

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||'; }
owns() { # DEB FILE...
    local package=$1
    shift
    for file in "$@"; do
        contents "$package" | grep -qx "$file" || fail "$(basename "$package") lacks $file"
    done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
owns "$(deb libkorvel1)" "usr/lib/$multiarch/libKorvel.so.1" "usr/lib/$multiarch/libKorvel.so.1.6.0" \
    usr/lib/udev/rules.d/70-korvel.rules
owns "$(deb libkorvel-dev)" usr/include/Korvel.h "usr/lib/$multiarch/libKorvel.so" "usr/lib/$multiarch/pkgconfig/korvel.pc" \
    "usr/lib/$multiarch/cmake/Korvel/KorvelConfig.cmake"
owns "$(deb tavrin)" usr/bin/Tavrin usr/share/applications/tavrin.desktop usr/share/icons/hicolor/48x48/apps/tavrin.png \
    usr/share/man/man1/Tavrin.1.gz
owns "$(deb korvel-tools)" usr/bin/korvelctl usr/bin/korvel-sim "usr/lib/$multiarch/korvel/libkorvel-sim-preload.so" \
    usr/share/man/man1/korvelctl.1.gz usr/share/man/man1/korvel-sim.1.gz
owns "$(deb korvel-mqtt)" usr/bin/korvel-mqtt usr/lib/systemd/system/korvel-mqtt.service usr/share/man/man1/korvel-mqtt.1.gz \
    usr/share/doc/korvel-mqtt/examples/korvel-mqtt.default usr/share/doc/korvel-mqtt/examples/mosquitto-korvel.acl \
    usr/share/korvel/web/index.html usr/share/doc/korvel-mqtt/examples/mosquitto-korvel-web.conf
for package in libkorvel1 libkorvel-dev tavrin korvel-tools korvel-mqtt korvel; do
    file=$(deb $package)
    [ $package != korvel ] || file=$(deb korvel all)
    owns "$file" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz"
done
[ -z "$(contents "$(deb korvel all)" | grep -v -e '/$' -e '^usr/share/doc/korvel/')" ] ||
    fail "the transitional package holds files"

# Stripped, with the debug information in the -dbgsym package under the build id.
for package in libkorvel1 tavrin korvel-tools korvel-mqtt; do
    rm -rf "$scratch/x" "$scratch/d" && mkdir "$scratch/x" "$scratch/d"
    dpkg-deb -x "$(deb $package)" "$scratch/x"
    dpkg-deb -x "$(deb $package-dbgsym)" "$scratch/d"
    while IFS= read -r -d '' elf; do
        file -b "$elf" | grep -q '^ELF' || continue
        ! readelf -S "$elf" | grep -q '\.debug_info' || fail "$elf in $package is not stripped"
        id=$(readelf -n "$elf" | sed -n 's/.*Build ID: //p')
        [ -f "$scratch/d/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug information for $elf"
        ! readelf -d "$elf" | grep -Eq 'RUNPATH|RPATH' || fail "$elf in $package has a RUNPATH under /usr"
    done < <(find "$scratch/x/usr" -type f -print0)
done

# The library: its shlibs, its symbols (the eleven exports) and the ldconfig trigger.
dpkg-deb -e "$(deb libkorvel1)" "$scratch/lib"
grep -qx "libKorvel 1 libkorvel1 (>= 1.6.0)" "$scratch/lib/shlibs" || fail "shlibs: $(cat "$scratch/lib/shlibs")"
[ "$(grep -c '^ _Z[0-9]*Bewegung\|^ _Z13LauncherCount' "$scratch/lib/symbols")" = 11 ] || fail "symbols: $(cat "$scratch/lib/symbols")"
grep -qx "activate-noawait ldconfig" "$scratch/lib/triggers" || fail "no ldconfig trigger"
for package in tavrin korvel-tools korvel-mqtt; do
    dpkg-deb -f "$(deb $package)" Depends | grep -q "libkorvel1 (= $version)" || fail "$package does not depend on libkorvel1"
done
while read -r package needs; do
    dpkg-deb -f "$(deb "$package")" Depends | grep -q "\b$needs\b" || fail "$package does not depend on $needs"
done <<'NEEDS'
libkorvel1 libusb-0.1-4
tavrin libqt6widgets6
korvel-tools libusb-0.1-4
korvel-tools libumockdev0
korvel-tools umockdev
korvel-mqtt libmosquitto1
NEEDS

# The bridge's service, by debhelper's own scripts: not enabled nor started
# on installation, restarted on upgrade when it runs, stopped on removal.
dpkg-deb -e "$(deb korvel-mqtt)" "$scratch/unit"
grep -q "deb-systemd-invoke .*korvel-mqtt.service" "$scratch/unit/postinst" || fail "no restart on upgrade"
# --no-enable: the unit's state is only recorded (enabled again only where the admin had it so).
grep -q "deb-systemd-helper update-state 'korvel-mqtt.service'" "$scratch/unit/postinst" ||
    fail "the service is enabled on installation"
grep -q "deb-systemd-invoke stop .*korvel-mqtt.service" "$scratch/unit/prerm" || fail "no stop on removal"
[ -z "$(contents "$(deb korvel-mqtt)" | grep '^lib/')" ] || fail "korvel-mqtt has files under /lib"

# The maintainer scripts: the group, the user and the udev rule applied to
# launchers plugged in before, and none of it ever fails an install, with
# or without udev. Stand-ins for the system's tools record what they are
# asked; getent finds no korvel, so the machine's own accounts are never touched.
dpkg-deb -e "$(deb korvel-mqtt)" "$scratch/mqtt"
mkdir "$scratch/recording" "$scratch/failing" "$scratch/none"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/udevadm.log" >"$scratch/recording/udevadm"
printf '#!/bin/sh\necho "udevadm: cannot reach its daemon" >&2\nexit 1\n' >"$scratch/failing/udevadm"
for bin in recording failing none; do
    printf '#!/bin/sh\nexit 2\n' >"$scratch/$bin/getent"
    for tool in groupadd useradd; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/accounts.log" >"$scratch/$bin/$tool"
    done
    chmod +x "$scratch/$bin"/*
done
reload_and_trigger='control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=1130 --attr-match=idProduct=0202'
run_script() { # UDEV(yes|no) BIN SCRIPT ARGUMENT
    rm -f "$scratch/udevadm.log" "$scratch/accounts.log"
    unshare -m sh -c 'mount -t tmpfs tmpfs /run && { [ "$1" = no ] || mkdir /run/udev; } &&
                      PATH=$2 exec "$3" "$4"' script "$1" "$2" "$3" "$4"
}
logged() { cat "$scratch/$1.log" 2>/dev/null || true; }
if unshare -m true 2>/dev/null; then
    while read -r udev bin script argument udevadm accounts; do
        case=" $script $argument (udev $udev, tools $bin)"
        run_script "$udev" "$scratch/$bin" "$scratch/$script" "$argument" || fail "$case failed"
        want=
        [ "$udevadm" = none ] || want=$reload_and_trigger
        [ "$(logged udevadm)" = "$want" ] || fail "$case called udevadm: $(logged udevadm)"
        case $accounts in
        none) [ -z "$(logged accounts)" ] || fail "$case touched accounts: $(logged accounts)" ;;
        group) [ "$(logged accounts)" = "groupadd --system korvel" ] || fail "$case: $(logged accounts)" ;;
        user) logged accounts | grep -q '^useradd --system --gid korvel .* korvel$' || fail "$case: $(logged accounts)" ;;
        esac
    done <<'CASES'
yes recording lib/postinst  configure     trigger group
yes failing   lib/postinst  configure     none    group
yes none      lib/postinst  configure     none    group
no  recording lib/postinst  configure     none    group
yes recording lib/postinst  abort-upgrade none    none
yes recording mqtt/postinst configure     none    user
CASES
else
    echo "no mount namespace here: the scripts run only where their tools are missing"
    PATH=$scratch/none "$scratch/lib/postinst" configure || fail "postinst failed without udevadm"
fi
echo PASS
