#pragma once

// A small stand-in for edition A's menus over fixture guest memory: each frame it runs the main
// loop's frame start, reads every port through the pad filter and answers the presses the way the
// game's screens do, raising the event counters through the edition's real hooks. Attract
// screens give way to the main menu after two START presses, the main menu performs its menu
// action after two presses, the select screens move the cursors by the d-pad and pick with A.

#include <cstdint>
#include <vector>

#include "editions/a/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/menu_frames.h"

extern "C" {
void sub_00130390(X86Context&, uint8_t*);
void sub_000E3770(X86Context&, uint8_t*);
void sub_0014EF20(X86Context&, uint8_t*);
void sub_00083570(X86Context&, uint8_t*);
void sub_0011DD20(X86Context&, uint8_t*);
void sub_0015A930(X86Context&, uint8_t*);
}

namespace edition_a {

inline constexpr uint32_t SELECT_SCREEN = 0x00179A60;
inline constexpr uint32_t RECORDS[2] = {0x00620FC4, 0x00621030};
inline constexpr uint32_t CURSORS[2] = {0x00471B1C, 0x00471B18};
inline constexpr uint32_t KIND_WORD = 0x00471B24;
inline constexpr uint32_t GRID = 0x003F9210;
inline constexpr uint32_t NAMES = 0x003F89E0;
inline constexpr uint32_t TEAM_RECORD = 0x00700000;
inline constexpr uint32_t TEAM_SLOTS[2] = {0x0C, 0x2C};
using menu_frames::FRAME_NS;

class MenuSimulator {
public:
    enum class Screen { Attract, MainMenu, Select, Fight, Action };

    MenuSimulator(GuestCall& guest, uint32_t action) : m_guest(guest), m_action(action) {
        // The 24-slot grid holds characters 10 to 33.
        for (uint32_t slot = 0; slot < 24; ++slot) {
            guesttest::Put<uint32_t>(GRID + slot * 40, 10 + slot);
        }
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, 0x00123450);
    }

    Screen screen = Screen::Attract;
    bool frozen = false; // the select screen ignores every press
    uint32_t kind = 0;
    std::vector<uint16_t> starts_seen; // port 0's START presses: frame numbers
    std::vector<uint16_t> starts_held; // frames on the attract screens with START held on port 0

    // One frame; the pad states the filter handed out are kept.
    void frame() {
        m_guest.callHook(sub_00130390, {}, guesttest::Pops::Forwarded(0), 0x000E000C);
        menu_frames::ReadPorts(
            pads::FilterPad, pads_seen,
            [&](uint32_t port, const input::PadState& pad) { react(port, pad); });
        countDownToFight();
        host::clock::Advance(FRAME_NS);
        ++m_frames;
    }
    // Frames until `done` answers true or `limit_s` seconds passed; true when it did.
    template <class Done>
    bool runUntil(Done done, double limit_s) {
        return menu_frames::RunUntil(done, limit_s, [&] { frame(); });
    }

    void enterMainMenu() {
        screen = Screen::MainMenu;
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
        m_guest.callHook(sub_000E3770, {}, guesttest::Pops::Forwarded(0));
    }
    void enterSelect() {
        screen = Screen::Select;
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, SELECT_SCREEN);
        guesttest::Put<uint32_t>(KIND_WORD, kind);
        for (int side = 0; side < 2; ++side) {
            guesttest::Put<uint32_t>(RECORDS[side] + 8, 1);
            guesttest::Put<int32_t>(CURSORS[side], side == 0 ? 0 : 7);
        }
        if (kind == 1) {
            for (int side = 0; side < 2; ++side) {
                for (uint32_t k = 0; k < 5; ++k) {
                    guesttest::Put<uint32_t>(TEAM_RECORD + TEAM_SLOTS[side] + 4 * k, 41);
                }
            }
            m_guest.callHook(sub_0015A930, {0x003A2840, 0, TEAM_RECORD},
                             guesttest::Pops::Forwarded(0));
        }
    }
    uint32_t teamSlot(int side, uint32_t k) const {
        return guesttest::Get<uint32_t>(TEAM_RECORD + TEAM_SLOTS[side] + 4 * k);
    }

    input::PadState pads_seen[4];

private:
    void react(uint32_t port, const input::PadState& pad) {
        const uint16_t pressed = pad.buttons & ~m_previous[port];
        const bool a = pad.analog[0] > 0 && !m_previous_a[port];
        m_previous[port] = pad.buttons;
        m_previous_a[port] = pad.analog[0] > 0;
        switch (screen) {
        case Screen::Attract:
            if (port == 0 && (pad.buttons & 0x10)) {
                starts_held.push_back(static_cast<uint16_t>(m_frames));
            }
            if (port == 0 && (pressed & 0x10)) {
                starts_seen.push_back(static_cast<uint16_t>(m_frames));
                if (++m_presses == 2) {
                    m_presses = 0;
                    enterMainMenu();
                }
            }
            break;
        case Screen::MainMenu:
            if (port == 0 && ((pressed & 0x10) || a) && ++m_presses == 2) {
                m_presses = 0;
                m_guest.callHook(sub_0014EF20, {0, m_action}, guesttest::Pops::Forwarded(0));
                if (m_action == 5) {
                    screen = Screen::Action;
                } else {
                    enterSelect();
                }
            }
            break;
        case Screen::Select:
            if (!frozen) {
                select(static_cast<int>(port), pressed, a);
            }
            break;
        default:
            break;
        }
    }

    void select(int side, uint16_t pressed, bool a) {
        const uint32_t record = RECORDS[side];
        if (guesttest::Get<uint32_t>(record + 8) != 1) {
            return;
        }
        int32_t cursor = guesttest::Get<int32_t>(CURSORS[side]);
        if (pressed & 0x01)
            cursor -= 8;
        if (pressed & 0x02)
            cursor += 8;
        if (pressed & 0x04)
            cursor -= 1;
        if (pressed & 0x08)
            cursor += 1;
        cursor = (cursor % 24 + 24) % 24;
        guesttest::Put<int32_t>(CURSORS[side], cursor);
        if (!a) {
            return;
        }
        const uint32_t character = guesttest::Get<uint32_t>(GRID + cursor * 40);
        if (kind == 1) {
            for (uint32_t k = 0; k < 5; ++k) {
                if (teamSlot(side, k) == 41) {
                    guesttest::Put<uint32_t>(TEAM_RECORD + TEAM_SLOTS[side] + 4 * k, character);
                    return;
                }
            }
        }
        guesttest::Put<uint32_t>(record + 0x54, character);
        guesttest::Put<uint32_t>(record + 8, 2);
        if (guesttest::Get<uint32_t>(RECORDS[0] + 8) == 2 &&
            guesttest::Get<uint32_t>(RECORDS[1] + 8) == 2) {
            m_fight_in = FIGHT_DELAY_FRAMES;
        }
    }

    // The arena and versus screens pass before the fight is set up.
    void countDownToFight() {
        if (m_fight_in > 0 && --m_fight_in == 0) {
            screen = Screen::Fight;
            m_guest.callHook(kind == 1 ? sub_0011DD20 : sub_00083570, {},
                             guesttest::Pops::Forwarded(0));
        }
    }
    static constexpr int FIGHT_DELAY_FRAMES = 30;
    int m_fight_in = 0;

    GuestCall& m_guest;
    uint32_t m_action;
    uint64_t m_frames = 0;
    int m_presses = 0;
    uint16_t m_previous[2] = {};
    bool m_previous_a[2] = {};
};

} // namespace edition_a
