#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  # compiler and build tools
  build-essential pkg-config cmake ninja-build ccache git clang-16 lld-16 clang-format
  # clang's sanitizer and fuzzer run-time libraries (the fuzz targets)
  libclang-rt-16-dev
  # graphics: Vulkan on lavapipe, HLSL to SPIR-V
  mesa-vulkan-drivers libvulkan-dev vulkan-tools vulkan-validationlayers
  glslang-dev glslang-tools spirv-tools
  # windows, input, sound, overlay, settings
  libsdl2-dev libfaudio-dev libimgui-dev libstb-dev libtomlplusplus-dev libx11-dev libxrandr-dev
  libxtst-dev
  # bit-exact guest maths
  musl-dev musl-tools
  # launcher
  qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins
  # song decoding
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # archives
  libarchive-tools unzip zip
  # the kernel's digest
  libssl-dev
  # fonts standing in for the Windows ones
  fonts-open-sans fonts-opendin fonts-inconsolata fonts-dejavu-core fontconfig
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils openbox ffmpeg python3 openssl
  iproute2 procps
  # network namespaces for the address-translation and router tests
  nftables miniupnpd miniupnpd-nftables
)

run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present" >&2
  exit 0
fi

echo "setup: installing ${#missing[@]} packages" >&2
run_as_root apt-get update -qq
run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
