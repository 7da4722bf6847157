#pragma once

// The record dummy over guest memory for the editions whose fighters share one layout: the
// dummy's frame counter, hold flag, facing and style are read from the game, and player 2's input
// record is taken over so that player 1's controller or a recording drives the dummy, and given
// back word for word afterwards. Each edition supplies its addresses in a DummyData record.
//
// Every function runs on the game's main guest thread, from record::Step. A pointer is followed
// only when it is non-zero and the bytes read through it are committed.

#include <cstdint>

#include "runtime/training/recordings/recordings.h"

namespace dummy {

struct DummyData {
    uint32_t frameCounter = 0;  // word
    uint32_t holdFlags = 0;     // byte; bit 0x20 holds the dummy
    uint32_t extraHold = 0;     // word that also holds while non-zero; 0 for none
    uint32_t fighterRecord = 0; // word: the dummy's fighter record R
    uint32_t camera = 0;        // word: the camera object
    // In a body object: position x and z, heading (floats).
    uint32_t bodyX = 0;
    uint32_t bodyZ = 0;
    uint32_t bodyHeading = 0;
    // The dummy's body: the word at this offset of the record named at R + 0x18.
    uint32_t dummyBodyOffset = 0;
    uint32_t playerOneBody = 0x14; // in R: player 1's body
    uint32_t styleOffset = 0;      // in R
    uint32_t portOffset = 0;       // in R
    // Player 1's pad record pointer, held, pressed and sticks words.
    uint32_t p1PadRecord = 0;
    uint32_t p1Held = 0;
    uint32_t p1Pressed = 0;
    uint32_t p1Sticks = 0;
    // Player 2's block of seven words: flags, pad record, player-record pointer, previous held,
    // held, pressed, sticks.
    uint32_t p2Block = 0;
    // Player 2's player record (its first word) and its state word.
    uint32_t p2PlayerRecord = 0;
    uint32_t p2PlayerState = 0;
    uint32_t defaultPadRecord = 0; // when player 1's pointer is 0
};

// In a pad record.
inline constexpr uint32_t PAD_STYLE_BUTTON = 0x18;
inline constexpr uint32_t PAD_KEPT_BUTTONS[2] = {0x60, 0x84};

uint32_t Frame();
bool Held();
bool FacesLeft();
bool FacesAway();
int32_t Style();
uint32_t StyleButton();
void Drive(int op, const record::DummyInput& in, record::DummyInput& out);

// Once, from the edition's start-up: keeps the data and hands the dummy to record::SetDummy.
void Install(const DummyData& data);

// Tests: untaken, facing left, and the take log line not yet written.
void ResetForTests();

} // namespace dummy
