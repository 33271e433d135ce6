#!/usr/bin/env bash
# Builds the .deb and checks its dependencies and contents.
set -euo pipefail
build=$1 mqtt=${2:-0} web=${3:-0}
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
if [ "$web" = 1 ]; then
    for file in usr/share/korvel/web/index.html usr/share/doc/korvel/examples/mosquitto-korvel-web.conf; do
        grep -qx "$file" "$scratch/files" || fail "$file not in the package"
    done
fi
grep -q 'usr/lib/.*libKorvel.so.1.6.0$' "$scratch/files" || fail "library not in the package"
grep -q 'usr/lib/.*pkgconfig/korvel.pc$' "$scratch/files" || fail "korvel.pc not in the package"
grep -q 'usr/lib/.*cmake/Korvel/KorvelConfig.cmake$' "$scratch/files" || fail "CMake package not in the package"

# The maintainer scripts: the postinst applies the udev rule to launchers
# already plugged in and restarts a running bridge, the prerm stops the bridge
# on removal; none of them ever fails an install, with or without udev and systemd.
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm; do
    [ -x "$scratch/control/$script" ] || fail "no executable $script in the package"
    sh -n "$scratch/control/$script" || fail "$script is no valid shell script"
done
# Stand-ins for the system's tools: recording ones, ones that fail at each step, none at all.
mkdir "$scratch/recording" "$scratch/failing" "$scratch/failing-trigger" "$scratch/none"
for tool in udevadm systemctl; do
    printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/$tool.log" >"$scratch/recording/$tool"
    printf '#!/bin/sh\necho "%s: cannot reach its daemon" >&2\nexit 1\n' "$tool" >"$scratch/failing/$tool"
done
printf '#!/bin/sh\necho "$*" >>"%s"\n[ "$1" != trigger ]\n' "$scratch/udevadm.log" >"$scratch/failing-trigger/udevadm"
cp "$scratch/recording/systemctl" "$scratch/failing-trigger/systemctl"
# Never the machine's own accounts: getent finds no korvel, the tools only record.
for bin in recording failing failing-trigger none; do
    printf '#!/bin/sh\nexit 2\n' >"$scratch/$bin/getent"
    for tool in groupadd useradd; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/accounts.log" >"$scratch/$bin/$tool"
    done
    chmod +x "$scratch/$bin"/*
done
reload_and_trigger='control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=1130 --attr-match=idProduct=0202'
restart='daemon-reload
try-restart korvel-mqtt.service'

# Runs SCRIPT ARGUMENT with the tools from BIN, in a private /run with udev's and
# systemd's directories as RUN says (udev, systemd, both joined by +, or none).
run_script() { # RUN BIN SCRIPT ARGUMENT
    rm -f "$scratch/udevadm.log" "$scratch/systemctl.log" "$scratch/accounts.log"
    unshare -m sh -c 'mount -t tmpfs tmpfs /run &&
                      case "+$1+" in *+udev+*) mkdir /run/udev ;; esac &&
                      case "+$1+" in *+systemd+*) mkdir -p /run/systemd/system ;; esac &&
                      PATH=$2 exec "$3" "$4"' script "$1" "$2" "$scratch/control/$3" "$4"
}
logged() { cat "$scratch/$1.log" 2>/dev/null || true; }
if unshare -m true 2>/dev/null; then
    while read -r run bin script argument udevadm systemctl; do
        case=" $script $argument ($run, tools $bin)"
        run_script "$run" "$scratch/$bin" "$script" "$argument" || fail "$case failed"
        for tool in udevadm systemctl; do
            eval "want=\$$tool"
            case $want in
            none) want= ;;
            reload-and-trigger) want=$reload_and_trigger ;;
            restart) want=$restart ;;
            stop) want='stop korvel-mqtt.service' ;;
            esac
            [ "$(logged $tool)" = "$want" ] || fail "$case called $tool: $(logged $tool)"
        done
        accounts=$(logged accounts)
        if [ "$script $argument" = "postinst configure" ]; then
            echo "$accounts" | grep -q '^groupadd --system korvel$' || fail "$case made no group korvel: $accounts"
            echo "$accounts" | grep -q '^useradd --system --gid korvel .* korvel$' || fail "$case made no user korvel: $accounts"
        else
            [ -z "$accounts" ] || fail "$case touched accounts: $accounts"
        fi
    done <<'CASES'
udev+systemd    recording       postinst configure     reload-and-trigger restart
udev            recording       postinst configure     reload-and-trigger none
udev+systemd    failing         postinst configure     none               none
udev+systemd    failing-trigger postinst configure     reload-and-trigger restart
udev            none            postinst configure     none               none
none            recording       postinst configure     none               none
udev+systemd    recording       postinst abort-upgrade none               none
udev+systemd    recording       prerm    remove        none               stop
udev+systemd    recording       prerm    upgrade       none               none
none            recording       prerm    remove        none               none
udev+systemd    failing         prerm    remove        none               none
CASES
else
    echo "no mount namespace here: the scripts run only where their tools are missing"
    PATH=$scratch/none "$scratch/control/postinst" configure || fail "postinst failed without udevadm"
    PATH=$scratch/none "$scratch/control/prerm" remove || fail "prerm failed without systemctl"
fi
echo PASS
