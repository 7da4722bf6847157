// Edition B's graphics: the guest tables its title library keeps its device state in.

#include "runtime/gpu/guest_tables.h"

GPU_GUEST_TABLES(B);
