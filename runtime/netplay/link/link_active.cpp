// The link's record and whether it runs, apart from the link thread: the training features ask
// in every program, also in one that links no launcher link.

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"

namespace launcher_link {

LinkState& state() {
    static LinkState value;
    return value;
}

bool IsActive() {
    return state().active;
}

} // namespace launcher_link
