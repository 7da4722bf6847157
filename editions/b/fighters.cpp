/*
 * Reads and writes fighter records in guest memory through plain addresses. A caller first turns a
 * naming word into a record with ReadableRecord, which returns 0 unless the whole record is
 * committed, and must test for that 0 before using the field helpers, which add an offset without
 * checking the record.
 */
#include "editions/b/fighters.h"

#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"

namespace edition_b {

uint32_t ReadableRecord(uint32_t naming_word) {
    const uint32_t record = guest::ReadOr<uint32_t>(naming_word);
    return record != 0 && memory::IsCommitted(record, fighter::BYTES) ? record : 0;
}

// Zero is refused first, since an unset fighter word could otherwise equal it.
int PlayerOf(uint32_t record) {
    if (record == 0) {
        return -1;
    }
    for (int player = 0; player < 2; ++player) {
        if (record == guest::ReadOr<uint32_t>(game::FIGHTER_RECORDS[player])) {
            return player;
        }
    }
    return -1;
}

uint32_t FighterWord(uint32_t record, uint32_t offset) {
    return guest::ReadOr<uint32_t>(record + offset);
}

float FighterFloat(uint32_t record, uint32_t offset) {
    return guest::ReadOr<float>(record + offset);
}

void SetFighterWord(uint32_t record, uint32_t offset, uint32_t value) {
    guest::Write(record + offset, value);
}

void SetFighterFloat(uint32_t record, uint32_t offset, float value) {
    guest::Write(record + offset, value);
}

bool MoveIs(uint32_t record, std::string_view name) {
    const uint32_t move = FighterWord(record, fighter::MOVE);
    if (move == 0) {
        return false;
    }
    // The extra byte is the terminating zero, without which "judo_4" would also match a longer
    // name such as "judo_42".
    const uint8_t* text = guest::ReadableBytes(move, name.size() + 1);
    return text != nullptr && std::memcmp(text, name.data(), name.size()) == 0 &&
           text[name.size()] == 0;
}

bool NeutralState(uint32_t state) {
    const uint32_t group = StateGroup(state);
    // The mask 0xFE00 drops the lowest group bit, so 0x12xx and 0x13xx both match.
    return state == 0 || (state & 0xFF00) == 0x0100 || (state & 0xFF00) == 0x2000 ||
           (state & 0xFE00) == 0x1200 || group == 9 || group == 10;
}

void ClearRecovery(uint32_t record) {
    SetFighterWord(record, fighter::RECOVERY_LOCKS[0], 0);
    SetFighterWord(record, fighter::RECOVERY_LOCKS[1], 0);
    SetFighterWord(record, fighter::RECOVERY_FRAME, 0);
}

} // namespace edition_b
