// The session's record and its public state, apart from the session's machinery: the training
// features read them in every program, also in one that links no netplay session.

#include "runtime/netplay/session.h"

namespace netplay {

std::atomic<uint32_t> g_state{STATE_OFF};

Session& session() {
    static Session value;
    return value;
}

bool IsActive() {
    return g_state.load() != STATE_OFF;
}

uint32_t State() {
    return g_state.load();
}

int32_t LocalSide() {
    const Session& s = session();
    return !IsActive() || s.watching ? -1 : s.side;
}

bool RunningAgain() {
    return session().pacing.resimulating;
}

} // namespace netplay
