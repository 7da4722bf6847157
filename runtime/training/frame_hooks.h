#pragma once

// The frame-callback lists, the game frame counter and the two hooks on the game's main loop.
// The lists are created on first use, so static initialisers may register in any order; they are
// append-only and run by index, so a callback appended while a list runs (by one of its own
// callbacks, or by a static initialiser elsewhere) runs from the list's next run.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace hooks {

using FrameCallback = void (*)(uint64_t frame);
using ArgCallback = void (*)(X86Context& context);

void AddFrameStart(FrameCallback callback);
void AddBeforeInput(FrameCallback callback);
void AddAfterInput(FrameCallback callback);
// The match-setup list: run with the context of the thread that reached the match-setup point.
void AddArgCallback(ArgCallback callback);

// The main-thread context while this thread runs a frame list, else null. Any other thread reads
// null: a guest call made with another thread's context would corrupt both threads' state.
X86Context* CurrentFrameHook();

// The lists' runs. The context is set for the run and cleared afterwards, also when a callback
// throws; the exception goes on to the caller.
void RunFrameStart(X86Context& context, uint64_t frame);
void RunBeforeInput(X86Context& context, uint64_t frame);
void RunAfterInput(X86Context& context, uint64_t frame);
void RunMatchSetup(X86Context& context);

// An edition's words for its main loop: the return addresses that mark the loop's own calls of
// the frame-start and input functions.
struct MainLoopWords {
    uint32_t frame_start_return = 0;
    uint32_t input_return = 0;
};

// The one body of the two main-loop hooks. A call from the marked return address counts a frame
// (frame start) or brackets the game's input update with the before- and after-input lists;
// a call from anywhere else only forwards to the game's own function `own` (never null).
void FrameStartHook(X86Context& context, uint8_t* guest_base, uint32_t marked_return, X86Func own);
void InputHook(X86Context& context, uint8_t* guest_base, uint32_t marked_return, X86Func own);

} // namespace hooks

namespace game {

// The game's frame number: 0 before the first frame, raised by one at every frame start and
// never rolled back (re-simulated frames take new numbers).
uint64_t FrameCounter();

} // namespace game

// Defines an edition's two main-loop hook exports over its words: the game-code library's calls of
// the frame-start and input functions resolve to them, and the game's own functions are the
// library's "__imp_" exports.
#define MAIN_LOOP_HOOK_EXPORTS(frame_start, frame_start_return, input, input_return)               \
    extern "C" void sub_##frame_start(X86Context& context, uint8_t* guest_base) {                  \
        static const X86Func own = titleRoutine("sub_" #frame_start);                              \
        if (!own) {                                                                                \
            x86_trap(context, guest_base, 0x##frame_start);                                        \
        }                                                                                          \
        hooks::FrameStartHook(context, guest_base, frame_start_return, own);                       \
    }                                                                                              \
    extern "C" void sub_##input(X86Context& context, uint8_t* guest_base) {                        \
        static const X86Func own = titleRoutine("sub_" #input);                                    \
        if (!own) {                                                                                \
            x86_trap(context, guest_base, 0x##input);                                              \
        }                                                                                          \
        hooks::InputHook(context, guest_base, input_return, own);                                  \
    }
