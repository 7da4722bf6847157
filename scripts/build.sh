#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BRUX_BUILD_DIR), on $BRUX_JOBS jobs (all cores
# by default). An unchanged tree builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRUX_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
cmake --build "$build" --parallel "${BRUX_JOBS:-$(nproc)}"
