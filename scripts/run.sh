#!/usr/bin/env bash
# Sets up the machine, builds, and starts the launcher on the desktop (or a virtual display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build=${BRUX_BUILD_DIR:-$root/build}
export FONTCONFIG_FILE=${FONTCONFIG_FILE:-$root/launcher/resources/fonts.conf}
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY set, starting the launcher under xvfb-run -a" >&2
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$build/bin/BRUXLauncher" "$@"
fi
exec "$build/bin/BRUXLauncher" "$@"
