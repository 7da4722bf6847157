#!/usr/bin/env bash
# Only host/ may include a platform library's header.
set -euo pipefail
cd "$1"
pattern='^\s*#\s*include\s*[<"](vulkan/|SDL|FAudio|libav|libsw|X11/|sys/|dlfcn\.h|unistd\.h|pthread\.h|signal\.h|fcntl\.h|spawn\.h|glslang/|spirv)'
hits=$(grep -rnE "$pattern" runtime editions launcher --include='*.cpp' --include='*.h' || true)
if [ -n "$hits" ]; then
  echo "platform headers outside host/:"
  echo "$hits"
  exit 1
fi
