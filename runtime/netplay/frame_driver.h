#pragma once

// What the frame driver's files share: match start, the lockstep and rollback frames. Game thread
// only.

#include <cstdint>

#include "runtime/netplay/session.h"

namespace netplay {

void StartMatch(X86Context& context);
void RollbackFrameStart(X86Context& context);
void RollbackAfterInput();

// Reads the match summary from the game and publishes it.
void StoreSummary(const ::MatchSummary& summary);
::MatchSummary ReadSummary();
// A normal end: the summary once more (unless a desync was found), then LeaveMatch with state 1.
void LeaveNormally(const char* reason);
// The local input of frame current + delay (neutral in the intro), stored and sent.
void TakeLocalInput();
// NET_TEST_POKE from its frame on.
void PokeTest(uint32_t frame);
void LogFrameLine(const InputRecord& local, const InputRecord& remote, bool predicted);

inline constexpr int64_t RESEND_NS = 30'000'000;
inline constexpr int64_t GIVE_UP_NS = 15'000'000'000;
inline constexpr int64_t WARN_NS = 1'000'000'000;

} // namespace netplay
