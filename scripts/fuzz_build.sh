#!/usr/bin/env bash
# Builds the fuzz targets with clang into FOLDER (the main build calls this; CC and CXX name
# clang). Only the targets and what they link are built; an unchanged tree builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
if [ ! -f "$build/build.ninja" ]; then
  # Clang warns of things GCC does not; the main build is where warnings fail the build.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DBRUX_FUZZ=ON -DBRUX_WERROR=OFF >/dev/null
fi
cmake --build "$build" --target fuzz_targets --parallel "${BRUX_JOBS:-$(nproc)}"
