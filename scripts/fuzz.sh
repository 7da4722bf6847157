#!/usr/bin/env bash
# Runs one fuzz target for SECONDS from its committed corpus: scripts/fuzz.sh TARGET SECONDS.
# New inputs go to a scratch folder removed at the end; a crash, time-out or memory blow-up
# leaves its input in build/fuzz/artifacts/ and fails. Build first (scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options]" >&2
  echo "targets: $(cd "$root/tests/fuzz" && ls ./*_fuzz.cpp | sed 's|./||; s|_fuzz.cpp||' | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
bin=${BRUX_FUZZ_BIN:-${BRUX_BUILD_DIR:-$root/build}/fuzz/bin}
program=$bin/${target}_fuzz
if [ ! -x "$program" ]; then
  echo "fuzz: $program is not built (scripts/build.sh builds it when clang-16 is present)" >&2
  exit 2
fi
artifacts=$bin/../artifacts/$target
mkdir -p "$artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brux-fuzz-$target-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Targets that need files make them under TMPDIR, so they go with the scratch folder too.
export TMPDIR=$scratch
mkdir -p "$scratch/new"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
corpus=$root/tests/fuzz/corpus/$target
# Every committed input once at its full size (the reproducers of past faults among them), then
# fuzzing from them with inputs of at most 64 KiB.
"$program" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" "$corpus"/*
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$scratch/new" "$corpus"
