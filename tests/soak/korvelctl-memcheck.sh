#!/usr/bin/env bash
# korvelctl under memcheck against korvel-sim's launchers: any error, or any
# definite or indirect leak, fails. The one suppression covers the preload.
#   korvelctl-memcheck.sh KORVEL_SIM KORVELCTL SUPPRESSIONS
set -euo pipefail
sim=$1 ctl=$2 supp=$3
memcheck="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect --suppressions=$supp"
"$sim" --launchers 2 -- sh -c "$memcheck '$ctl' count && $memcheck '$ctl' up 0 --for 100 && $memcheck '$ctl' fire all" \
    >/dev/null
echo PASS
