#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test (GUI tests under a virtual display).
#   --sanitize   the same under AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
#   --thread     the kernel, audio, netplay and gpu tests under ThreadSanitizer, in build-thread/
# Other arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=
if [ "${1:-}" = --sanitize ] || [ "${1:-}" = --thread ]; then
  variant=$1
  shift
fi
bash "$root/scripts/setup.sh"

ctest_args=()
# Under a sanitizer every report goes to a file of its own, so that one in any process (a test, a
# benchmark, a game a test started, a report cut off by the process's exit) fails the run, not only
# a test's exit code.
reports=
if [ -n "$variant" ]; then
  reports=$(mktemp -d)
fi
case "$variant" in
  --sanitize)
    export BRUX_BUILD_DIR=${BRUX_BUILD_DIR:-$root/build-sanitize}
    bash "$root/scripts/build.sh" -DBRUX_SANITIZE=address,undefined
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0}:log_path=$reports/asan
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:log_path=$reports/ubsan
    # The short fuzz runs belong to the main build and its clang sub-build.
    ctest_args=(--label-exclude '^fuzz$')
    ;;
  --thread)
    export BRUX_BUILD_DIR=${BRUX_BUILD_DIR:-$root/build-thread}
    bash "$root/scripts/build.sh" -DBRUX_SANITIZE=thread
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp}:log_path=$reports/tsan
    # Left out: the long rollback match over a bad network and the forged-datagram matches (under
    # the sanitizer each of their games grows past 12 GB and the machine's memory killer ends
    # them), and the sparring match of 3,600 frames (it outlasts its 400 s wait there).
    ctest_args=(--label-regex '^(kernel|audio|netplay|gpu)$'
      --exclude-regex '^netplay\.(mprotect\.)?(NetplayRollback\.TwoGamesPlayALongMatch|ForgedDatagrams|LinkWithTqt\.ASparringRollbackMatch)')
    ;;
  *)
    bash "$root/scripts/build.sh"
    ;;
esac
build=${BRUX_BUILD_DIR:-$root/build}

runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir" ${reports:+"$reports"}' EXIT
export XDG_RUNTIME_DIR=$runtime_dir
export FONTCONFIG_FILE=$root/launcher/resources/fonts.conf
# Tests that need the virtual display or the Vulkan device fail here when it is missing (by hand
# they may skip).
export BRUX_TEST_REQUIRE_ENVIRONMENT=1

cd "$build"
# -noreset: by default the server resets each time its last client leaves, and a test that
# connects during the reset is refused.
status=0
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" \
  ctest --output-on-failure --parallel "${BRUX_TEST_JOBS:-$(nproc)}" --timeout 900 \
  ${ctest_args[@]+"${ctest_args[@]}"} "$@" || status=$?
if [ -n "$reports" ] && [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "=== sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "the sanitizer reported in $(ls "$reports" | wc -l) processes" >&2
  status=1
fi
exit "$status"
