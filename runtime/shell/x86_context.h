#pragma once

// The calling contract between the runtime and the translated game code; the header translated
// code compiles against is the same file.

#include "compiler/include/x86_abi.h"
