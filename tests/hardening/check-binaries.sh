#!/usr/bin/env bash
# The shipped binaries are hardened, and libKorvel exports its eleven
# functions under their decorated names and nothing else.
#   check-binaries.sh LIBKORVEL PROGRAM...
set -euo pipefail
lib=$1
shift
fail() { echo "FAIL: $*"; exit 1; }
# grep -q leaves at its first match; under pipefail the writer's SIGPIPE
# would then fail the pipeline for a big binary. Read everything.
has() { grep "$@" >/dev/null; }

for binary in "$lib" "$@"; do
    name=$(basename "$binary")
    readelf -hW "$binary" | has 'Type: *DYN' || fail "$name is not position-independent"
    readelf -lW "$binary" | has 'GNU_RELRO' || fail "$name has no RELRO segment"
    readelf -dW "$binary" | has -E 'BIND_NOW|FLAGS.*\bNOW\b' || fail "$name is not bound now (partial RELRO)"
    readelf -lW "$binary" | grep 'GNU_STACK' | has 'RWE' && fail "$name has an executable stack"
    nm -D "$binary" | has '__stack_chk_fail' || fail "$name is not built with the stack protector"
    echo "$name: PIE, full RELRO, stack protector"
done
# Fortified libc calls show in the programs that make such calls.
for program in "$@"; do
    nm -D "$program" | has -E '__[a-z_]+_chk@' || fail "$(basename "$program") calls no fortified libc function"
done
for program in "$@"; do
    readelf -hW "$program" | has 'Type: *DYN' && readelf -dW "$program" | has 'PIE' ||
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
