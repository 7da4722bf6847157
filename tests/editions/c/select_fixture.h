#pragma once

// Edition C's select screens over fixture guest memory: an 8 x 8 select grid whose neighbour
// table wraps at the edges (slot s holds character s), character and kart names, a select screen
// object, and a small kart-select simulator that answers the autopilot's presses as the game's
// kart race select does.

#include <cstdint>
#include <string>
#include <vector>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/netplay/session.h"
#include "tests/editions/c/edition_c_fixture.h"

namespace edition_c {

inline constexpr uint32_t SCREEN = 0x00600000;     // the select screen object
inline constexpr uint32_t NAME_TEXTS = 0x00601000; // character and kart names
inline constexpr uint64_t FRAME_NS = 16'666'667;

namespace ac = autopilot::c;

// Slot s's neighbours on an 8 x 8 grid that wraps: left, right, up, down.
inline void PutWrappingGrid() {
    for (uint32_t slot = 0; slot < 64; ++slot) {
        const uint32_t row = slot / 8, column = slot % 8;
        const uint32_t next[4] = {row * 8 + (column + 7) % 8, row * 8 + (column + 1) % 8,
                                  (row + 7) % 8 * 8 + column, (row + 1) % 8 * 8 + column};
        guesttest::Put<uint32_t>(ac::GRID_SLOTS_WORD + slot * ac::GRID_SLOT_BYTES, slot);
        for (uint32_t direction = 0; direction < 4; ++direction) {
            guesttest::Put<uint32_t>(ac::GRID_NEIGHBOURS + slot * 16 + direction * 4,
                                     next[direction]);
        }
    }
    guesttest::Put<uint64_t>(ac::AVAILABILITY_MASKS[0], ~uint64_t{0});
    guesttest::Put<uint64_t>(ac::AVAILABILITY_MASKS[1], 0);
}

inline void PutNames(uint32_t table, uint32_t stride, const std::vector<std::string>& names,
                     uint32_t text_base) {
    for (uint32_t i = 0; i < names.size(); ++i) {
        const uint32_t text = text_base + 48 * i;
        guesttest::Write(text, names[i].c_str(), names[i].size() + 1);
        guesttest::Put<uint32_t>(table + stride * i, text);
    }
}

inline void PutCharacterNames(const std::vector<std::string>& names) {
    PutNames(ac::CHARACTER_TABLE, ac::CHARACTER_ENTRY_BYTES, names, NAME_TEXTS);
}

inline void PutKartNames(const std::vector<std::string>& names) {
    PutNames(ac::KART_TABLE, ac::KART_ENTRY_BYTES, names, NAME_TEXTS + 0x800);
}

inline void PutSelectState(int player, uint32_t state) {
    guesttest::Put<uint32_t>(game::PLAYER_RECORDS[player] + game::PLAYER_SELECT_STATE, state);
}

inline uint32_t SelectStateOf(int player) {
    return guesttest::Get<uint32_t>(game::PLAYER_RECORDS[player] + game::PLAYER_SELECT_STATE);
}

// The character select as the game shows it: its state function and its object.
inline void ShowCharacterSelect() {
    guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::CHARACTER_SELECT_STATE);
    game::Counters().select_screen.store(SCREEN);
}

inline void PutCursor(int player, uint32_t slot) {
    guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_CURSOR[player], slot);
}

// The peer's pick words as the session keeps them.
inline void PutPeerPicks(const std::vector<uint32_t>& words) {
    netplay::Picks& picks = netplay::picks();
    std::lock_guard hold(picks.lock);
    picks.peer = words;
    picks.peer_received = true;
}

inline std::vector<uint32_t> OwnPicks() {
    netplay::Picks& picks = netplay::picks();
    std::lock_guard hold(picks.lock);
    return picks.own;
}

// One pad read of a port through the autopilot's step, on a fresh state.
inline input::PadState StepPort(uint32_t port) {
    input::PadState pad{};
    autopilot::Step(port, &pad);
    return pad;
}

// The kart race select: the track moves on through `tracks` with DPAD_RIGHT on port 0 until A
// takes it; then DPAD_RIGHT on port p moves player p's kart on (never, when `stuck`), A readies
// it, START on port 1 joins player 2. Presses count on their leading edge.
class KartSelectSimulator {
public:
    explicit KartSelectSimulator(std::vector<uint32_t> tracks, bool stuck = false)
        : m_tracks(std::move(tracks)), m_stuck(stuck) {
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::KART_SELECT_STATE);
        guesttest::Put<uint32_t>(game::TRACK_WORD, m_tracks.front());
        for (int player = 0; player < 2; ++player) {
            putKart(player, 0);
        }
        PutSelectState(0, 1);
        PutSelectState(1, 0);
    }

    // Frames of 1/60 s until `seconds` have passed or both karts are readied.
    void run(double seconds) {
        const uint64_t frames = static_cast<uint64_t>(seconds * 60);
        for (uint64_t i = 0; i < frames && !(SelectStateOf(0) == 2 && SelectStateOf(1) == 2); ++i) {
            host::clock::Advance(FRAME_NS);
            for (uint32_t port = 0; port < 2; ++port) {
                answer(port, StepPort(port));
            }
        }
    }

    uint32_t trackPresses() const { return m_track_presses; }
    uint32_t kartPresses(int player) const { return m_kart_presses[player]; }
    bool trackTaken() const { return !m_track_open; }
    static int32_t kart(int player) {
        return guesttest::Get<int32_t>(game::RACE_KARTS + game::RACE_KART_STRIDE * player);
    }

private:
    static void putKart(int player, int32_t kart) {
        guesttest::Put<int32_t>(game::RACE_KARTS + game::RACE_KART_STRIDE * player, kart);
    }

    void answer(uint32_t port, const input::PadState& pad) {
        const bool right = (pad.buttons & ac::DPAD_RIGHT) != 0;
        const bool a = pad.analog[0] != 0;
        const bool start = (pad.buttons & ac::START) != 0;
        const bool right_edge = right && !m_held[port][0];
        const bool a_edge = a && !m_held[port][1];
        const bool start_edge = start && !m_held[port][2];
        m_held[port][0] = right;
        m_held[port][1] = a;
        m_held[port][2] = start;
        const int player = static_cast<int>(port);
        if (m_track_open) {
            if (port == 0 && right_edge) {
                ++m_track_presses;
                m_track_at = (m_track_at + 1) % m_tracks.size();
                guesttest::Put<uint32_t>(game::TRACK_WORD, m_tracks[m_track_at]);
            } else if (port == 0 && a_edge) {
                m_track_open = false;
            }
            return;
        }
        if (start_edge && port == 1 && SelectStateOf(1) == 0) {
            PutSelectState(1, 1);
        }
        if (SelectStateOf(player) == 2) {
            return;
        }
        if (right_edge) {
            ++m_kart_presses[player];
            if (!m_stuck) {
                putKart(player, (kart(player) + 1) % 10);
            }
        } else if (a_edge && SelectStateOf(player) == 1) {
            PutSelectState(player, 2);
        }
    }

    std::vector<uint32_t> m_tracks;
    bool m_stuck;
    size_t m_track_at = 0;
    bool m_track_open = true;
    uint32_t m_track_presses = 0;
    uint32_t m_kart_presses[2] = {};
    bool m_held[2][3] = {};
};

// Edition C's autopilot over the fixture: the manual clock, the grid pages, a fresh game.
class EditionCAutopilotTest : public EditionCTest {
protected:
    void SetUp() override {
        if (!host::clock::ManualClockInstalled()) {
            host::clock::InstallManualClock();
        }
        EditionCTest::SetUp();
        Commit(0x00560000, 0x3000); // character, kart and grid tables
        Commit(0x005B7000, 0x1000);
        Commit(0x005BD000, 0x1000);
        Commit(0x00736000, 0x1000);
        Commit(SCREEN, 0x2000);
        PutWrappingGrid();
        freshGame();
    }
    void TearDown() override {
        game::SetMenuActionOverride(-1);
        game::Counters().select_screen.store(0);
        autopilot::SetAliasesForTests({});
        EditionCTest::TearDown();
    }
    void freshGame() {
        game::Counters().main_menu_visits.store(0);
        game::Counters().menu_actions.store(0);
        game::Counters().fight_setups.store(0);
        game::Counters().race_loads.store(0);
        game::Counters().select_screen.store(0);
        game::SetMenuActionOverride(-1);
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
        netplay::EmptyPicks();
        autopilot::ResetForTests(start_up);
    }
    bool begin(const char* mode, const char* p1 = "", const char* p2 = "", const char* track = "") {
        start_up.mode_word = mode;
        start_up.p1 = p1;
        start_up.p2 = p2;
        start_up.track = track;
        autopilot::ResetForTests(start_up);
        return autopilot::Begin(start_up);
    }
    // From the hold point, a start of `request`, through the settle.
    void startAtHold(const autopilot::Request& request) {
        autopilot::ResetForTests(start_up);
        autopilot::Go();
        game::Counters().main_menu_visits.fetch_add(1);
        StepPort(0);
        ASSERT_TRUE(autopilot::AtHold());
        ASSERT_TRUE(autopilot::Start(request));
        passSettle();
    }
    // From "to menu" with the main menu reached, past the settle into "choose".
    void passSettle() {
        game::Counters().main_menu_visits.fetch_add(1);
        StepPort(0);
        host::clock::Advance(1'600'000'000);
        StepPort(0);
        ASSERT_EQ(autopilot::CurrentPhase(), static_cast<int32_t>(autopilot::Phase::Choose));
    }
    // Frames of both ports' reads; the pads each read gave, in order.
    std::vector<input::PadState> frames(double seconds, uint32_t port = 0) {
        std::vector<input::PadState> seen;
        for (uint64_t i = 0; i < static_cast<uint64_t>(seconds * 60); ++i) {
            host::clock::Advance(FRAME_NS);
            for (uint32_t p = 0; p < 2; ++p) {
                const input::PadState pad = StepPort(p);
                if (p == port) {
                    seen.push_back(pad);
                }
            }
        }
        return seen;
    }

    autopilot::StartUp start_up;
};

inline bool Pressed(const std::vector<input::PadState>& pads) {
    for (const input::PadState& pad : pads) {
        if (pad.buttons != 0 || pad.analog[0] != 0) {
            return true;
        }
    }
    return false;
}

} // namespace edition_c
