// These tests run as an edition without guest tables; a test selects the tables it needs.

#include "runtime/gpu/guest_tables.h"

GPU_NO_GUEST_TABLES();
