/*
 * Watches both players' health once per step and writes full health back when a value has dropped
 * under the floor or has stayed unchanged for too long. RefillHealth passes the current netplay
 * state to RefillHealthInState, which decides whether to act and then runs refillPlayer for both
 * players. What one step leaves for the next sits in the guest block, while the log counter is
 * host memory that a rollback does not rewind.
 */
#include "runtime/training/sparring/sparring.h"

#include <atomic>
#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/log.h"
#include "runtime/training/sparring/guest_block.h"
#include "runtime/training/training_features.h"

namespace sparring {

namespace {

std::atomic<uint32_t> g_logged_refills{0};

// The guest block's words: each player's last health, then each player's unchanged-frame count.
constexpr uint32_t LAST_HEALTH_OFFSET = 0;
constexpr uint32_t STILL_COUNT_OFFSET = 8;

// Compares representations, not values: 0.0 and -0.0 count as different, and a NaN equals itself
// when its bits match.
bool sameBits(float a, float b) {
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

void refillPlayer(uint32_t block, uint32_t player, uint32_t health_address) {
    const uint32_t last_address = block + LAST_HEALTH_OFFSET + 4 * player;
    const uint32_t count_address = block + STILL_COUNT_OFFSET + 4 * player;
    float health = 0;
    if (!guest::Read(health_address, health)) {
        return; // an unreadable health word is left to the game
    }
    // NaN fails both comparisons, so a NaN health is stored and never refilled.
    if (!(health > 0.0f && health < FULL_HEALTH)) {
        guest::Write(last_address, health);
        guest::Write(count_address, uint32_t{0});
        return;
    }
    const float last = guest::ReadOr<float>(last_address);
    // A newly seen value starts at 0, so 89 further unchanged steps store 89 and the next one
    // reaches 90, which passes the limit and refills.
    const uint32_t count = sameBits(health, last) ? guest::ReadOr<uint32_t>(count_address) + 1 : 0;
    if (health >= HEALTH_FLOOR && count <= STILL_FRAMES_LIMIT) {
        guest::Write(last_address, health);
        guest::Write(count_address, count);
        return;
    }
    guest::Write(health_address, FULL_HEALTH);
    // Full health becomes the remembered value, so the refill itself is the new starting point for
    // the count.
    guest::Write(last_address, FULL_HEALTH);
    guest::Write(count_address, uint32_t{0});
    // A frame run again by a rollback logged its refill the first time.
    if (!netplay::RunningAgain() && firstFew(g_logged_refills, LOGGED_REFILLS_LIMIT)) {
        logMessage(4, "sparring: P%u's health %.3f back to full (%s)", player + 1,
                   static_cast<double>(health),
                   health < HEALTH_FLOOR ? "below the floor" : "no damage for a while");
    }
}

} // namespace

void RefillHealth(uint32_t p1_health, uint32_t p2_health, bool in_fight) {
    RefillHealthInState(netplay::State(), p1_health, p2_health, in_fight);
}

void RefillHealthInState(uint32_t netplay_state, uint32_t p1_health, uint32_t p2_health,
                         bool in_fight) {
    const uint32_t block = GuestBlockAddress();
    if (!IsOn() || block == 0 ||
        (netplay_state != netplay::STATE_LOCKSTEP && netplay_state != netplay::STATE_ROLLBACK)) {
        return;
    }
    const uint32_t healths[2] = {p1_health, p2_health};
    // Outside a fight the stored health follows the game and the count stays 0, so still frames
    // from before a fight do not count towards a refill in it.
    if (!in_fight) {
        for (uint32_t player = 0; player < 2; ++player) {
            float health = 0;
            if (guest::Read(healths[player], health)) {
                guest::Write(block + LAST_HEALTH_OFFSET + 4 * player, health);
                guest::Write(block + STILL_COUNT_OFFSET + 4 * player, uint32_t{0});
            }
        }
        return;
    }
    for (uint32_t player = 0; player < 2; ++player) {
        refillPlayer(block, player, healths[player]);
    }
}

void ResetForTests() {
    SetOn(false);
    g_logged_refills = 0;
}

} // namespace sparring
