#!/usr/bin/env bash
# korvel-sim refuses a malformed command line with a clear message and exit
# status 2, before any launcher exists.
#   options.sh KORVEL_SIM
set -uo pipefail
SIM=$1
. "$(dirname "$0")/common.sh"

# arguments | what the message says
refused=(
    "--device 1130:0202|is a launcher: use --launchers"
    "--device 46d:c077|four hex digits each"
    "--device 046d:c0777|four hex digits each"
    "--device 046d:-077|four hex digits each"
    "--device -46d:c077|four hex digits each"
    "--device 046d: c077|four hex digits each"
    "--device 046d:c07|four hex digits each"
    "--device 046dc077|four hex digits each"
    "--device g46d:c077|four hex digits each"
    "--device|four hex digits each"
    "--launchers -1|--launchers takes 0..1000"
    "--launchers 1001|--launchers takes 0..1000"
    "--control|--control takes the path"
    "--bogus|unknown option"
)
for entry in "${refused[@]}"; do
    args=${entry%%|*} says=${entry#*|}
    # shellcheck disable=SC2086 # the arguments split as written
    err=$("$SIM" $args -- true 2>&1 >/dev/null)
    status=$?
    [ $status = 2 ] || fail "'$args' exited $status"
    echo "$err" | grep -qF -- "$says" || fail "'$args' says: $err"
done
# The space inside one argument, as a shell passes a quoted value.
err=$("$SIM" --device "046d :c077" -- true 2>&1 >/dev/null)
[ $? = 2 ] || fail "a space inside VID:PID is accepted"

# Upper and lower case hex both name the same device.
out=$("$SIM" --launchers 0 --device 046D:C077 -- true 2>&1) || fail "upper-case hex refused: $out"
echo PASS
