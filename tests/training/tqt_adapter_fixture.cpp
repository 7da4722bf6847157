// The test title's guest memory in a fight, for the conformance suite of the test edition's
// adapter.

#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "tests/fixtures/title/title_layout.h"
#include "tests/training/adapter_conformance.h"

void PrepareAdapterFixture() {
    using namespace title;
    memory::Commit(MATCH & ~0xFFFu, 0x2000, 0x04);
    memory::Commit(LOCAL_PAD, 0x1000, 0x04);
    uint8_t zero[0x1000] = {};
    guest::WriteBytes(MATCH, zero, sizeof zero);
    guest::Write(GAME_MODE, MODE_FIGHT);
    guest::Write(MATCH_LENGTH, 600u);
    guest::Write(MATCH_FRAME, 42u);
    guest::Write(RANDOM_STATE, 0x12345678u);
    guest::Write(RAW_BUTTONS, 0x0000003Fu); // START and BACK held with the rest
    guest::Write(RAW_STICKS, 0x807F20E0u);
    const uint32_t fighter[3] = {100, 400, 1000};
    guest::WriteBytes(FIGHTERS, fighter, sizeof fighter);
    const uint32_t other[3] = {540, 400, 730};
    guest::WriteBytes(FIGHTERS + FIGHTER_BYTES, other, sizeof other);
}

void ReturnFixtureToMenu() {
    guest::Write(title::GAME_MODE, title::MODE_MENU);
}
