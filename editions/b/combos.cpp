// Edition B's combo fixes on contact: the enlarged hit spheres of chosen string hits, the slip of
// a fighter attacked over Haldo's puddle, and the block check that a slipping fighter fails.

#include <algorithm>
#include <limits>
#include <string_view>

#include "editions/b/fighters.h"
#include "editions/b/rules.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"

namespace {

using namespace edition_b;

// A row applies when character, move name and position all match. The hit number is used only in
// the log line.
struct SphereHit {
    uint32_t character;
    std::string_view move;
    uint32_t position;
    int hit;
    float factor;
};

// Positions are matched exactly, not as ranges, so a row acts only in an update that finds the
// fighter at that very position. The first matching row ends the search, so a second row with the
// same character, move and position would have no effect.
constexpr SphereHit SPHERE_HITS[] = {
    {fighter::DORN, "judo_4", 0x78C, 1, 2.5f},
    {fighter::DORN, "judo_4", 0x840, 1, 2.5f},
    {fighter::DORN, "judo_4", 0x860, 2, 4.5f},
    {fighter::DORN, "tonfa_entry_4neutral", 0x170, 3, 4.5f},
    {fighter::DORN, "tonfa_entry_4neutral", 0x240, 4, 4.5f},
    {fighter::DORN, "tonfa_entry_4neutral", 0x264, 4, 4.5f},
    {fighter::VESSA, "tongbei_1", 0x2C8, 2, 2.5f},
    {fighter::VESSA, "tongbei_1", 0x498, 3, 2.5f},
    {fighter::VESSA, "tongbei_1", 0x550, 4, 2.5f},
    {fighter::VESSA, "yuanyang_entry_4", 0x20C, 5, 2.5f},
    {fighter::VESSA, "yuanyang_entry_4", 0xAB4, 6, 2.5f},
    {fighter::VESSA, "yuanyang_entry_4", 0x3B4, 7, 2.5f},
    {fighter::VESSA, "yuanyang_entry_4", 0x47C, 8, 2.5f},
    {fighter::HALDO, "drunken_2", 0x688, 2, 2.5f},
    {fighter::HALDO, "drunken_2", 0x76C, 3, 2.5f},
    {fighter::HALDO, "drunken_2", 0x810, 4, 2.5f},
    {fighter::HALDO, "mizong_entry_2center", 0x1D4, 5, 2.5f},
};

constexpr uint32_t HIT_STATE_GROUP = 6;

// The null result is also the filter in ScaleHitSpheres: a character added to the table needs a
// case here too, or its rows are never reached.
const char* stringOwner(uint32_t character) {
    switch (character) {
    case fighter::DORN:
        return "Dorn's";
    case fighter::VESSA:
        return "Vessa's";
    case fighter::HALDO:
        return "Haldo's";
    default:
        return nullptr;
    }
}

// The attack contact and its two fighters.
constexpr uint32_t ATTACK_RECORD_WORD = 0x0031FA8C;
// Just enough to cover the attacker word at offset 16, which ends at byte 20.
constexpr uint32_t ATTACK_RECORD_BYTES = 20;
constexpr uint32_t ATTACK_ATTACKER = 16;
constexpr uint32_t VICTIM_FIGHTER = 0x0031FA88;
constexpr uint32_t CONTACT_LANDED = 4;

// Per side the puddles its fighter left: the array and its count.
constexpr uint32_t PUDDLE_LISTS[2] = {0x0025B210, 0x0025B248};
constexpr uint32_t PUDDLE_ARRAY = 4;
constexpr uint32_t PUDDLE_COUNT = 24;
// Bounds a count read from guest memory, so the size computed in overPuddle stays small: at most
// 132 * 63 + 16 = 8332 bytes.
constexpr uint32_t MAX_PUDDLES = 64;
constexpr uint32_t FIRST_PUDDLE = 68; // from the array; x, y, z and radius (f32)
constexpr uint32_t PUDDLE_BYTES = 132;
constexpr uint32_t PUDDLE_FIELDS_BYTES = 16;
constexpr float LOW_PUDDLE_TOP = 0.2f;
constexpr float REACHING_PUDDLE_TOP = 1.1f;
constexpr float PUDDLE_MARGIN = 0.5f;

// True when the victim stands in one of the attacker's side's puddles low enough to slip in.
bool overPuddle(uint32_t side, uint32_t victim) {
    // The side is not checked here; the caller must have limited it to 0 or 1.
    const uint32_t list = PUDDLE_LISTS[side];
    const uint32_t array = guest::ReadOr<uint32_t>(list + PUDDLE_ARRAY);
    const uint32_t count = guest::ReadOr<uint32_t>(list + PUDDLE_COUNT);
    // The last puddle needs only its four floats, not a full 132 bytes: two puddles need 132 + 16
    // = 148. Everything is checked once here, because the loop reads without further tests.
    if (count < 1 || count > MAX_PUDDLES || array == 0 ||
        !memory::IsCommitted(array + FIRST_PUDDLE,
                             uint64_t{PUDDLE_BYTES} * (count - 1) + PUDDLE_FIELDS_BYTES)) {
        return false;
    }
    const float vx = FighterFloat(victim, fighter::X);
    const float vy = FighterFloat(victim, fighter::Y);
    const float vz = FighterFloat(victim, fighter::Z);
    float lowest = std::numeric_limits<float>::infinity();
    bool inside = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t puddle = array + FIRST_PUDDLE + PUDDLE_BYTES * i;
        float fields[4];
        guest::ReadBytes(puddle, fields, sizeof fields);
        // Puddle y less its radius, relative to the victim: y 0.5, radius 0.4 and a victim at 0
        // give 0.1, under both height limits.
        const float top = fields[1] - fields[3] - vy;
        lowest = std::min(lowest, top);
        const float dx = vx - fields[0];
        const float dz = vz - fields[2];
        const float reach = fields[3] + PUDDLE_MARGIN;
        // Squares are compared to avoid a root. A radius of 1.0 gives a reach of 1.5, so the
        // victim is inside while dx * dx + dz * dz is below 2.25.
        if (top < REACHING_PUDDLE_TOP && reach * reach > dx * dx + dz * dz) {
            inside = true;
        }
    }
    // The lowest value is taken over the whole list, so it may come from another puddle than the
    // one the victim is inside.
    return lowest < LOW_PUDDLE_TOP && inside;
}

} // namespace

namespace combos {

// Runs ahead of the game's own fighter update and multiplies one of its stack arguments in place,
// so that update reads the enlarged scale.
void ScaleHitSpheres(X86Context& context) {
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    const uint32_t opponent = ReadableRecord(OPPONENT_FIGHTER);
    if (acting == 0 || opponent == 0) {
        return;
    }
    const uint32_t character = FighterWord(acting, fighter::CHARACTER);
    const char* owner = stringOwner(character);
    // Only a follow-up in a running combo counts: the opponent must be in state group 6, such as
    // 0x0612, with at least one hit taken.
    if (owner == nullptr || StateGroup(FighterWord(opponent, fighter::STATE)) != HIT_STATE_GROUP ||
        FighterWord(opponent, fighter::HITS) == 0) {
        return;
    }
    const uint32_t position = FighterWord(acting, fighter::POSITION);
    for (const SphereHit& row : SPHERE_HITS) {
        // The two integer tests come first, so the guest's move text is read only for rows that
        // could still match.
        if (row.character != character || row.position != position || !MoveIs(acting, row.move)) {
            continue;
        }
        // At entry esp points at the return address, so esp + 8 is the second stack argument.
        const uint32_t scale_at = context.esp + 8;
        float scale = 0;
        if (!guest::Read(scale_at, scale)) {
            return;
        }
        guest::Write(scale_at, scale * row.factor);
        // The logged scale is the value before the factor was applied.
        rules::LogStringHit("combos: %s string, hit %d: its spheres %.2f times larger (scale %.2f)",
                            owner, row.hit, static_cast<double>(row.factor),
                            static_cast<double>(scale));
        return;
    }
}

} // namespace combos

extern "C" {

// An attack's contact: a hit that lands over Haldo's puddle makes the victim slip instead.
void sub_001381E0(X86Context& context, uint8_t* guest_base) {
    // The game's contact function has to run first, because its result in eax decides whether
    // there is anything to change.
    const X86Func own = OWN_FUNCTION(001381E0);
    own(context, guest_base);
    if (context.eax != CONTACT_LANDED) {
        return;
    }
    const uint32_t attack = guest::ReadOr<uint32_t>(ATTACK_RECORD_WORD);
    if (attack == 0 || !memory::IsCommitted(attack, ATTACK_RECORD_BYTES)) {
        return;
    }
    const uint32_t attacker = guest::ReadOr<uint32_t>(attack + ATTACK_ATTACKER);
    const uint32_t victim = ReadableRecord(VICTIM_FIGHTER);
    // Only attackers whose state has second byte 0x12 go on, whatever the low byte: 0x1203 passes,
    // 0x1303 does not.
    if (attacker == 0 || !memory::IsCommitted(attacker, fighter::BYTES) || victim == 0 ||
        (FighterWord(attacker, fighter::STATE) & 0xFF00) != 0x1200) {
        return;
    }
    const uint32_t side = FighterWord(attacker, fighter::SIDE);
    if (side > 1 || !overPuddle(side, victim)) {
        return;
    }
    rules::LogRule("rules: an attack over Haldo's puddle: it slips");
    // Replaces the landed result 4 with 0, so the caller no longer sees a landed contact.
    context.eax = 0;
}

// The block check: a fighter slipping in the puddle cannot block.
void sub_00057DA0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00057DA0);
    const uint32_t opponent = ReadableRecord(OPPONENT_FIGHTER);
    // The whole state word is compared, not just its group, so other 0x42xx states still get the
    // game's own check.
    if (opponent != 0 && FighterWord(opponent, fighter::STATE) == fighter::SLIPPING) {
        rules::LogPuddleBlock("combos: the opponent slips in the puddle: it still cannot block");
        guest::Return(context, opponent, 0);
        return;
    }
    own(context, guest_base);
}

} // extern "C"
