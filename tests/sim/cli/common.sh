# Shared by the korvel-sim command-line tests: a failure message and a wait.
fail() { echo "FAIL: $*"; exit 1; }
# eventually CMD...: true once CMD succeeds, within about 20 s on a busy machine.
eventually() {
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
    "$@"
}
# serve LOG ARGS...: korvel-sim --serve in the background; sets SERVE_PID, TESTBED and PRELOAD.
serve() {
    local log=$1
    shift
    # Emptied here, not only by the child's redirection: a log reused from an
    # earlier serve must not hand its stale testbed to the wait below.
    : >"$log"
    "$SIM" "$@" --serve >"$log" 2>&1 &
    SERVE_PID=$!
    eventually grep -q '^  export ' "$log" || fail "korvel-sim --serve did not come up: $(cat "$log")"
    TESTBED=$(sed -n 's/^  export UMOCKDEV_DIR=\([^ ]*\) .*/\1/p' "$log")
    PRELOAD=$(sed -n 's/^  export .* LD_PRELOAD=\([^ ]*\).*/\1/p' "$log")
}
# Runs a program against the served testbed, with the environment korvel-sim printed.
against() { UMOCKDEV_DIR=$TESTBED LD_PRELOAD=$PRELOAD "$@"; }
