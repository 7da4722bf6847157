// The link's record and whether it runs, apart from the link thread: the training features ask
// in every program, also in one that links no launcher link.

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"

namespace launcher_link {

// Never destroyed: the link thread is detached and may still read it while the process exits.
LinkState& state() {
    static LinkState* value = new LinkState;
    return *value;
}

bool IsActive() {
    return state().active;
}

} // namespace launcher_link
