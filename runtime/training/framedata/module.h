#pragma once

// The frame-data module's shared state between its files (measurement, dummy, window, keys), and
// the steps of its frame callbacks with the session state they depend on passed in, so a test can
// run Rodado Practice and rollbacks without a netplay session.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/training/framedata/move_tracker.h"

namespace framedata {

// What the practice gate and Rodado Practice look at, read once per callback.
struct Gates {
    bool linkActive = false;
    bool sparringOn = false;
    bool netplayActive = false;
    int32_t localSide = -1;
    uint32_t netplayState = 0;
};
Gates ReadGates();

void StepFrameStart(const Gates& gates);
void StepBeforeInput(const Gates& gates);

// Flags and options read and written from several threads.
struct Flags {
    std::atomic<bool> installed{false};
    std::atomic<bool> overlayEnabled{true};
    std::atomic<int32_t> blockOption{0};
    std::atomic<int32_t> techOption{0};
    std::atomic<bool> practiceOn{false};
    std::atomic<bool> fightersRead{false};
    std::atomic<bool> overlayActive{false};
    std::atomic<bool> sparMode{false};
    std::atomic<uint8_t> sparringActive{0};
    std::atomic<int32_t> attackerSide{0};
};
Flags& flags();

// The game thread's measurement (NoteAttackFrame writes its attack frames).
MoveTracker& tracker();
// The edition's frame counter, 0 before install.
uint32_t CurrentGameFrame();

// The last reported move and the key notice, under the result mutex.
void PublishResult(const MoveResult& result);
MoveResult LastResult();
inline constexpr size_t NOTICE_CHARS = 64;
inline constexpr uint64_t NOTICE_NS = 2'500'000'000;
void SetNotice(const char* text, uint64_t until_ns);
// True, with the text, while a notice is set and host::clock has not passed its time.
bool NoticeShowing(char (&text)[NOTICE_CHARS]);

// "stands", "blocks", "crouch blocks"; "does not tech roll" ... "tech rolls at random".
const char* BlockWord(int32_t option);
const char* TechWord(int32_t option);

// Back to the state before Install, for tests that install several times in one process.
void ResetForTests();
void ResetDummyForTests();

} // namespace framedata
