#pragma once

// The netplay services as an edition's start-up record names them, once the edition's game
// adapter is complete: edition::Start runs them in its fixed order.

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/synctest/sync_test.h"
#include "runtime/training/edition_info.h"

namespace netplay {

inline constexpr EditionServices SERVICES = {Init, launcher_link::Start, synctest::Init};

} // namespace netplay
