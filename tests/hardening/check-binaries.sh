#!/usr/bin/env bash
# The shipped binaries are hardened, and libKorvel exports its eleven
# functions under their decorated names and nothing else.
#   check-binaries.sh LIBKORVEL PROGRAM...
set -euo pipefail
lib=$1
shift
fail() { echo "FAIL: $*"; exit 1; }

# nm's output is read to the end (grep without -q): grep -q leaves at the
# first match, and with pipefail nm's SIGPIPE on its next write fails the check.
for binary in "$lib" "$@"; do
    name=$(basename "$binary")
    readelf -hW "$binary" | grep -q 'Type: *DYN' || fail "$name is not position-independent"
    readelf -lW "$binary" | grep -q 'GNU_RELRO' || fail "$name has no RELRO segment"
    readelf -dW "$binary" | grep -Eq 'BIND_NOW|FLAGS.*\bNOW\b' || fail "$name is not bound now (partial RELRO)"
    readelf -lW "$binary" | grep 'GNU_STACK' | grep -q 'RWE' && fail "$name has an executable stack"
    nm -D "$binary" | grep '__stack_chk_fail' >/dev/null || fail "$name is not built with the stack protector"
    echo "$name: PIE, full RELRO, stack protector"
done
# Fortified libc calls show in the programs that make such calls.
for program in "$@"; do
    nm -D "$program" | grep -E '__[a-z_]+_chk@' >/dev/null || fail "$(basename "$program") calls no fortified libc function"
done
for program in "$@"; do
    readelf -hW "$program" | grep -q 'Type: *DYN' && readelf -dW "$program" | grep -q 'PIE' ||
        fail "$(basename "$program") is not a PIE executable"
done

exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(sort <<'LIST'
_Z10BewegungLOi
_Z10BewegungLUi
_Z10BewegungROi
_Z10BewegungRUi
_Z12BewegungSTOPi
_Z13BewegungFEUERi
_Z13LauncherCountv
_Z9BewegungLi
_Z9BewegungOi
_Z9BewegungRi
_Z9BewegungUi
LIST
)
if [ "$exports" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$exports") || true
    fail "libKorvel exports other names than the eleven"
fi
echo "libKorvel exports exactly the eleven functions"
echo PASS
