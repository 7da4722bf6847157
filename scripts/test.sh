#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test (GUI tests under a virtual display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build=${BRUX_BUILD_DIR:-$root/build}

runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR=$runtime_dir
export FONTCONFIG_FILE=$root/launcher/resources/fonts.conf
# Tests that need the virtual display or the Vulkan device fail here when it is missing (by hand
# they may skip).
export BRUX_TEST_REQUIRE_ENVIRONMENT=1

cd "$build"
# -noreset: by default the server resets each time its last client leaves, and a test that
# connects during the reset is refused.
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" \
  ctest --output-on-failure --parallel "${BRUX_TEST_JOBS:-$(nproc)}" --timeout 900 "$@"
