#include "runtime/training/edition_info.h"

namespace edition {

void Init() {
    InitEditionInfo("Tessik Quorl: Ulmora", "TQN", 1);
}

namespace {
const bool INITIALISED = (Init(), true);
}

} // namespace edition
