# Sourced by the scenarios: a private X server with xfwm4, and Tavrin on three
# virtual launchers under korvel-sim. Arguments: TAVRIN KORVEL_SIM XTEST_KEYS ARTIFACTS.
set -euo pipefail

TAVRIN=$1
KORVEL_SIM=$2
XTEST_KEYS=$3
ARTIFACTS=$4
shift 4
WORK=$(mktemp -d)
SIM_LOG=$WORK/korvel-sim.log
mkdir -p "$ARTIFACTS"
# Qt's own place for runtime files, so that it has nothing to say about a missing one.
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

XVFB_PID= WM_PID= SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    [ -n "$WM_PID" ] && kill -- "-$WM_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- korvel-sim said:" >&2
    cat "$SIM_LOG" >&2 || true
    echo "--- Tavrin said:" >&2
    cat "$WORK/tavrin.log" >&2 || true
    exit 1
}

# Retries a check for up to ten seconds (PATIENCE tenths of a second).
eventually() {
    for _ in $(seq "${PATIENCE:-100}"); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

start_x() { # [screen size, default 1024x768]
    # -displayfd picks a free display, so parallel tests never meet.
    Xvfb -displayfd 1 -screen 0 "${1:-1024x768}x24" -nolisten tcp >"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    # Starting the servers is not what is tested: a machine busy with the
    # rest of the suite (or a first font cache) gets half a minute.
    PATIENCE=300 eventually test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=:$(head -1 "$WORK/display")
    # xfwm4 needs a session bus; its own process group so that it goes with one kill.
    setsid dbus-run-session -- xfwm4 --compositor=off >"$WORK/xfwm4.log" 2>&1 &
    WM_PID=$!
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    PATIENCE=300 eventually wm_running || fail "xfwm4 did not start: $(cat "$WORK/xfwm4.log")"
}

start_panel() { # [korvel-sim options...]
    "$KORVEL_SIM" --launchers 3 "$@" -- "$TAVRIN" >"$SIM_LOG" 2>"$WORK/tavrin.log" &
    SIM_PID=$!
    find_window() { WINDOW=$(xdotool search --onlyvisible --name '^Korvel GUI 1\.7$' 2>/dev/null | head -1); [ -n "$WINDOW" ]; }
    eventually find_window || fail "no Tavrin window"
    # Framed by the window manager and focused.
    framed() { xprop -id "$WINDOW" _NET_FRAME_EXTENTS | grep -q ' = '; }
    focused() { [ "$(xdotool getwindowfocus)" = "$WINDOW" ]; }
    eventually framed || fail "window not framed"
    eventually focused || fail "window has no focus"
}

# Lines of korvel-sim for one launcher position and command word.
received() {
    grep -c "^launcher $1 ([^)]*) received $2:" "$SIM_LOG" || true
}

# True once launcher position $1 has received command $2 exactly $3 times.
received_times() {
    [ "$(received "$1" "$2")" = "$3" ]
}

command_lines() {
    grep -c '^launcher [0-9]* (.*) received ' "$SIM_LOG" || true
}

screenshot() {
    import -window root "$ARTIFACTS/$1.png"
}

# The client area of window $1 (default: Tavrin's) on the screen: X Y WIDTH HEIGHT.
# xwininfo, since xdotool reports a moved window's position off by the frame.
client_geometry() {
    local info
    info=$(xwininfo -id "${1:-$WINDOW}")
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info") HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
}

# The window manager's frame round Tavrin's window: frame_x frame_y frame_w frame_h.
frame() {
    read -r left right top bottom <<<"$(xprop -id "$WINDOW" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
    client_geometry
    frame_x=$((X - left)) frame_y=$((Y - top))
    frame_w=$((WIDTH + left + right)) frame_h=$((HEIGHT + top + bottom))
}

# True once the frame's middle is the middle of the default 1024 x 768 screen.
centred() {
    near() { (( $1 - $2 <= 1 && $2 - $1 <= 1 )); }
    frame && near "$frame_x" $(((1024 - frame_w) / 2)) && near "$frame_y" $(((768 - frame_h) / 2))
}

# A rectangle of the screen as an image file: grab FILE WIDTH HEIGHT X Y.
grab() {
    import -window root -crop "$2x$3+$4+$5" +repage "$1"
}

# The colour of one pixel of an image file, in hex: pixel FILE X Y.
pixel() {
    convert "$1" -format "%[hex:p{$2,$3}]" info:-
}

same_image() {
    [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]
}
