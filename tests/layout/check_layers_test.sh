#!/usr/bin/env bash
# The layer check itself: small trees with one include each, passing or failing as the table says,
# and a failure names the offending file, line and include.
set -euo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

failures=0
# expect <pass|fail> <file> <include line>
expect() {
  rm -rf "$tree/runtime" "$tree/editions" "$tree/formats" "$tree/launcher"
  mkdir -p "$tree/$(dirname "$2")"
  printf '// one include\n%s\n' "$3" >"$tree/$2"
  set +e
  output=$(python3 "$check" "$tree" 2>&1)
  status=$?
  set -e
  if [ "$1" = pass ] && [ $status -ne 0 ]; then
    echo "expected $2 with $3 to pass, got: $output"
    failures=$((failures + 1))
  elif [ "$1" = fail ] && { [ $status -eq 0 ] || ! grep -qF "$2:2: $3" <<<"$output"; }; then
    echo "expected $2 with $3 to fail naming it, got ($status): $output"
    failures=$((failures + 1))
  fi
}

expect pass runtime/gpu/a.cpp '#include "runtime/kernel/memory.h"'
expect pass runtime/kernel/a.cpp '#include "runtime/shell/log.h"'
expect pass runtime/shell/a.cpp '#include "runtime/training/edition_info.h"'
expect pass runtime/kernel/a.cpp '#include "formats/xdvdfs.h"'
expect pass runtime/files/a.cpp '#include "host/file_replace/file_replace.h"'
expect pass runtime/training/combo/a.cpp '#include "runtime/netplay/session.h"'
expect pass runtime/devices/xapi/a.cpp '#include "runtime/devices/input/ports.h"'
expect pass editions/a/a.cpp '#include "runtime/training/combo/trainer.h"'
expect pass editions/a/a.cpp '#include "editions/a/game_state.h"'
expect pass runtime/training/edition_setup.cpp '#include "runtime/training/sparring/guest_block.h"'
expect pass formats/a.cpp '#include <cstdint>'
expect pass launcher/core/a.cpp '#include "formats/xbox_adpcm.h"'
expect pass runtime/gpu/a.cpp '#include "runtime/gpu/shaders/shader_key.h"'
expect pass runtime/gpu/renderer/a.cpp '#include "runtime/gpu/device_state.h"'
expect pass runtime/gpu/d3d/a.cpp '#include "runtime/gpu/renderer/d3d12_backend.h"'
expect pass runtime/netplay/a.cpp '#include "runtime/gpu/d3d/hook_globals.h"'
expect fail runtime/kernel/a.cpp '#include "runtime/gpu/backend.h"'
expect fail runtime/gpu/shaders/a.cpp '#include "runtime/gpu/device_state.h"'
expect fail runtime/gpu/a.cpp '#include "runtime/gpu/renderer/d3d12_backend.h"'
expect fail runtime/gpu/renderer/a.cpp '#include "runtime/gpu/d3d/hook_globals.h"'
expect fail runtime/gpu/shaders/a.cpp '#include "runtime/gpu/d3d/hooks.h"'
expect fail runtime/shell/a.cpp '#include "runtime/kernel/memory.h"'
expect fail runtime/shell/a.cpp '#include "runtime/training/combo/trainer.h"'
expect fail runtime/files/a.cpp '#include "runtime/devices/xapi/xapi.h"'
expect fail runtime/devices/input/a.cpp '#include "runtime/devices/xapi/xapi.h"'
expect fail runtime/gpu/a.cpp '#include "editions/a/edition.h"'
expect fail editions/a/a.cpp '#include "editions/b/fighters.h"'
expect fail runtime/gpu/a.cpp '#include "launcher/core/settings.h"'
expect fail runtime/training/edition_info.cpp '#include "runtime/training/sparring/guest_block.h"'
expect fail formats/a.cpp '#include "runtime/shell/log.h"'
expect fail formats/a.cpp '#include <QByteArray>'
expect fail launcher/games/a.cpp '#include "runtime/files/disc_image.h"'
# The launcher's own folders: core/ at the floor, its start-up files over everything.
expect pass launcher/rodado/a.cpp '#include "launcher/games/game_process.h"'
expect pass launcher/pages/a.cpp '#include "launcher/rodado/server_client.h"'
expect pass launcher/jukebox/a.cpp '#include "launcher/core/page.h"'
expect pass launcher/core/main_window.cpp '#include "launcher/jukebox/jukebox_page.h"'
expect pass launcher/core/cli_lobby.cpp '#include "launcher/rodado/server_client.h"'
expect fail launcher/core/a.cpp '#include "launcher/games/game_process.h"'
expect fail launcher/games/a.cpp '#include "launcher/rodado/server_client.h"'
expect fail launcher/rodado/a.cpp '#include "launcher/pages/queue_page.h"'
expect fail launcher/jukebox/a.cpp '#include "launcher/rodado/server_client.h"'
[ $failures -eq 0 ]
