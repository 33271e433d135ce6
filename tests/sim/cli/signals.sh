#!/usr/bin/env bash
# SIGTERM, SIGHUP, SIGINT and SIGQUIT to korvel-sim reach the program it runs; korvel-sim
# waits for it, prints the summary, removes the testbed and exits with its status.
#   signals.sh KORVEL_SIM
set -euo pipefail
set -m # background jobs keep SIGINT, as in an interactive shell
SIM=$1
. "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for case in TERM:7 HUP:8 INT:9 QUIT:10; do
    signal=${case%:*} code=${case#*:}
    rm -f "$work/ready"
    "$SIM" --launchers 1 -- sh -c "trap 'echo got-$signal; exit $code' $signal
        echo \"\$\$ \$UMOCKDEV_DIR\" >'$work/ready'
        while :; do sleep 0.05; done" >"$work/out" 2>&1 &
    sim=$!
    eventually test -s "$work/ready" || fail "$signal: the program did not start"
    read -r program testbed <"$work/ready"
    [ -d "$testbed" ] || fail "$signal: no testbed at $testbed"
    kill -$signal $sim
    set +e
    wait $sim
    status=$?
    set -e
    cat "$work/out"
    [ $status = "$code" ] || fail "$signal: korvel-sim exited $status, the program $code"
    grep -q "^got-$signal$" "$work/out" || fail "$signal did not reach the program"
    grep -q '^launcher 0 (001/002 at 1-1): 0 commands, motion stop, pan +0.0°, tilt +0.0°' "$work/out" ||
        fail "$signal: no summary"
    ! kill -0 "$program" 2>/dev/null || fail "$signal: the program is left running"
    [ ! -e "$testbed" ] || fail "$signal: the testbed $testbed is left behind"
done

# --serve ends on SIGTERM the same way.
serve "$work/serve.log" --launchers 1
kill -TERM $SERVE_PID
wait $SERVE_PID || fail "--serve exits 0 on SIGTERM"
grep -q '^launcher 0 (001/002 at 1-1): 0 commands' "$work/serve.log" || fail "--serve: no summary"
[ ! -e "$TESTBED" ] || fail "--serve leaves the testbed $TESTBED"
echo PASS
