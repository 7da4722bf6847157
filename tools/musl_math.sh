#!/bin/sh
# musl_math.sh LIBC_A OUT.o FUNC... -> a relocatable object that exports only musl_FUNC.
# Takes exactly the members of musl's libc.a that the functions need, renames every global with
# a musl_ prefix and keeps only the asked-for functions global, so nothing clashes with glibc.
set -eu
libc=$1; out=$2; shift 2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
undef=""; keep=""
for f in "$@"; do undef="$undef -u $f"; keep="$keep --keep-global-symbol=musl_$f"; done
# shellcheck disable=SC2086
ld -r -o "$tmp/closure.o" $undef "$libc"
nm -g --defined-only "$tmp/closure.o" | awk '{print $3" musl_"$3}' > "$tmp/redef.txt"
objcopy --redefine-syms="$tmp/redef.txt" "$tmp/closure.o" "$tmp/renamed.o"
# shellcheck disable=SC2086
objcopy $keep "$tmp/renamed.o" "$out"
left=$(nm -u "$out" | grep -v ' _GLOBAL_OFFSET_TABLE_$' || true)
[ -z "$left" ] || { echo "unresolved in $out: $left" >&2; exit 1; }
