#pragma once

// The guest-state journal. Host parts that keep state about the guest register hooks once at
// program start; the rollback engine drives the journal from the game's main thread:
// Begin, then Advance every frame, Rollback to an earlier frame, Commit frames that can no
// longer be undone, and End.

#include <cstdint>
#include <functional>

namespace journal {

struct Part {
    std::function<void()> onFrame;              // the journal began or moved to a new frame
    std::function<void(uint32_t frame)> undo;   // back to the state at the start of `frame`
    std::function<void(uint32_t frame)> commit; // frames before `frame` are final
    std::function<void()> reset;                // journaling ended
};

// Adds a part; any hook may be empty. Safe from static initialisers. Hooks must not register.
void Register(Part part);

// Journaling on for the calling thread at `frame`; every onFrame in registration order. A
// journal that is already on ends first.
void Begin(uint32_t frame);
// When on: current frame = frame, then every onFrame in order.
void Advance(uint32_t frame);
// When on: every undo(frame) in reverse registration order, then current frame = frame and
// every onFrame in order.
void Rollback(uint32_t frame);
// When on: every commit(frame) in registration order.
void Commit(uint32_t frame);
// When on: journaling off, then every reset in registration order.
void End();

// While one lives, the calling thread's host work is not journaled (IsJournalThread is false):
// for what the runtime keeps for the whole process although it is made inside a frame, so that a
// rollback can never take it back while the runtime still holds it.
class Unjournaled {
public:
    Unjournaled();
    ~Unjournaled();
    Unjournaled(const Unjournaled&) = delete;
    Unjournaled& operator=(const Unjournaled&) = delete;
};

bool IsEnabled();
// True while the journal is on and the caller is the thread that began it.
bool IsJournalThread();
uint32_t CurrentFrame();
// Changes each time the journal begins anew.
uint32_t SessionCount();

} // namespace journal
