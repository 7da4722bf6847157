#pragma once

// A small stand-in for edition B's menus over fixture guest memory: each frame it reads every
// port through `read` (the autopilot's step, or the whole pad filter) and answers the presses as
// the game's screens do, raising the event counters through the edition's real hooks. The title
// gives way to the main menu after two START presses; the main menu's page moves its highlight
// with UP and DOWN and confirms with A or START; the 3-column select screen moves the cursors by
// the d-pad and picks with A (DOWN with A on slot 18 or 20 picks character 22 or 23).

#include <cstdint>
#include <string>
#include <vector>

#include "editions/b/autopilot.h"
#include "editions/b/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "tests/editions/b/edition_b_fixture.h"
#include "tests/editions/menu_frames.h"

extern "C" {
void sub_000E24E0(X86Context&, uint8_t*);
void sub_000E3CC0(X86Context&, uint8_t*);
void sub_0006F680(X86Context&, uint8_t*);
void sub_001112A0(X86Context&, uint8_t*);
}

namespace edition_b {

inline constexpr uint32_t HIGHLIGHTED = 0x00268D84;
inline constexpr uint32_t CONTROLLERS = 0x002EFD80;
inline constexpr uint32_t CHARACTER_RECORDS = 0x00243BDC;
inline constexpr uint32_t NAMES = 0x00246000;
inline constexpr uint32_t GRID = 0x00273E38;
inline constexpr uint32_t COSTUME_POINTERS[2] = {0x00273DD4, 0x00273E0C};
inline constexpr uint32_t COSTUMES = 0x00272000; // the two costume words
inline constexpr uint32_t MODE_WRITE = 0x0012FDE0;
using menu_frames::FRAME_NS;

// The grid's 21 slots hold characters 20 down to 0; then the end marker.
inline constexpr int32_t GRID_SLOTS = 21;

// Edition B's character names, from the table's records.
inline void PutNames(const std::vector<std::string>& names) {
    for (uint32_t i = 0; i < names.size(); ++i) {
        const uint32_t text = NAMES + 64 * i;
        guesttest::Write(text, names[i].c_str(), names[i].size() + 1);
        guesttest::Put<uint32_t>(CHARACTER_RECORDS + 272 * i, text);
    }
}

// A controller record as the game keeps it: type byte and open word.
inline void PutController(uint32_t index, uint8_t type, uint32_t open) {
    guesttest::Put<uint8_t>(CONTROLLERS + 120 * index, type);
    guesttest::Put<uint32_t>(CONTROLLERS + 120 * index + 0x1C, open);
}

inline void modeWrite(X86Context& context, uint8_t*) {
    guesttest::Put<uint32_t>(game::MODE_WORD, guest::Arg(context, 0));
    guest::Pop(context, 0);
}

// The game's pick: the player's select state becomes chosen.
inline void pickMade(X86Context& context, uint8_t*) {
    const uint32_t player = guest::Arg(context, 0);
    guesttest::Put<uint32_t>(game::PLAYER_STATES[player], 3);
    guest::Pop(context, 0);
}

// The game's LT test (player, 2): whether LT was held, per player.
inline bool g_lt_held[2] = {};
inline void ltTest(X86Context& context, uint8_t*) {
    const uint32_t player = guest::Arg(context, 0);
    context.eax = player < 2 && g_lt_held[player] ? 1 : 0;
    guest::Pop(context, 0);
}

class MenuSimulator {
public:
    enum class Screen { Title, MainMenu, Select, Fight, Menu, Attract };
    using Read = menu_frames::Read;

    MenuSimulator(GuestCall& guest, Read read) : m_guest(guest), m_read(read) {
        for (int32_t slot = 0; slot < GRID_SLOTS; ++slot) {
            guesttest::Put<uint32_t>(GRID + 44 * static_cast<uint32_t>(slot),
                                     static_cast<uint32_t>(GRID_SLOTS - 1 - slot));
        }
        guesttest::Put<uint32_t>(GRID + 44 * GRID_SLOTS, 24);
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, 0x00123450);
        guesttest::Put<uint32_t>(0x00266B28, 1); // P2 on controller port 1
        for (int player = 0; player < 2; ++player) {
            guesttest::Put<uint32_t>(COSTUME_POINTERS[player], COSTUMES + 4 * player);
            guesttest::Put<uint32_t>(game::CHARACTERS[player], 24);
        }
        fixture::SetFake(MODE_WRITE, modeWrite);
        fixture::SetFake(0x001112A0, pickMade);
        fixture::SetFake(0x00075B50, ltTest);
        g_lt_held[0] = g_lt_held[1] = false;
    }

    Screen screen = Screen::Title;
    bool frozen = false;            // the select screen ignores every press
    std::vector<uint64_t> starts;   // frames with START held on port 0 outside the select screen
    std::vector<int32_t> redirects; // the menu redirect at each confirm
    input::PadState pads_seen[4];

    void frame() {
        menu_frames::ReadPorts(m_read, pads_seen, [&](uint32_t port, const input::PadState& pad) {
            react(port, pad);
        });
        countDownToFight();
        host::clock::Advance(FRAME_NS);
        ++m_frames;
    }
    template <class Done>
    bool runUntil(Done done, double limit_s) {
        return menu_frames::RunUntil(done, limit_s, [&] { frame(); });
    }
    void run(double seconds) {
        runUntil([] { return false; }, seconds);
    }
    uint64_t frames() const { return m_frames; }

    void enterMainMenu() {
        screen = Screen::MainMenu;
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
        guesttest::Put<uint32_t>(game::PAGE_STACK_WORD, 1);
        guesttest::Put<uint32_t>(game::PAGE_DEPTH_WORD, 1);
        guesttest::Put<uint32_t>(game::PAGES + 4, 1);
        m_guest.callHook(sub_000E24E0, {}, guesttest::Pops::Forwarded(0));
    }
    void enterAttract() {
        screen = Screen::Attract;
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::ATTRACT_STATE);
    }
    void enterSelect(uint32_t mode) {
        screen = Screen::Select;
        guesttest::Put<uint32_t>(game::MODE_WORD, mode);
        guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::SELECT_STATE);
        for (int player = 0; player < 2; ++player) {
            guesttest::Put<uint32_t>(game::PLAYER_STATES[player], 2);
            guesttest::Put<int32_t>(game::SELECT_CURSORS[player], player == 0 ? 0 : 2);
            guesttest::Put<uint32_t>(game::CHARACTERS[player], 24);
        }
    }

private:
    void react(uint32_t port, const input::PadState& pad) {
        const uint16_t pressed = pad.buttons & ~m_previous[port];
        const bool a = pad.analog[0] > 0 && !m_previous_a[port];
        m_previous[port] = pad.buttons;
        m_previous_a[port] = pad.analog[0] > 0;
        if (port == 0 && (pad.buttons & 0x10) && screen != Screen::Select) {
            starts.push_back(m_frames);
        }
        switch (screen) {
        case Screen::Title:
            if (port == 0 && (pressed & 0x10) && ++m_presses == 2) {
                m_presses = 0;
                enterMainMenu();
            }
            break;
        case Screen::Attract:
            if (port == 0 && (pressed & 0x10)) {
                enterMainMenu();
            }
            break;
        case Screen::MainMenu:
            if (port == 0) {
                mainMenu(pressed, a);
            }
            break;
        case Screen::Select:
            if (!frozen) {
                select(static_cast<int>(port), pad.buttons, pressed, a);
            }
            break;
        default:
            break;
        }
    }

    void mainMenu(uint16_t pressed, bool a) {
        int32_t item = guesttest::Get<int32_t>(HIGHLIGHTED);
        if (pressed & 0x01) {
            item = item > 0 ? item - 1 : 0;
        }
        if (pressed & 0x02) {
            item = item < 7 ? item + 1 : 7;
        }
        guesttest::Put<int32_t>(HIGHLIGHTED, item);
        if (!a && !(pressed & 0x10)) {
            return;
        }
        // The item's own mode; a redirect writes its mode through the mode write.
        constexpr uint32_t ITEM_MODES[8] = {0, 1, 6, 2, 3, 5, 4, 7};
        guesttest::Put<uint32_t>(game::MODE_WORD, ITEM_MODES[item]);
        redirects.push_back(game::MenuRedirect());
        m_guest.callHook(sub_000E3CC0, {}, guesttest::Pops::Forwarded(0));
        if (item <= 2) {
            enterSelect(guesttest::Get<uint32_t>(game::MODE_WORD));
        } else {
            screen = Screen::Menu;
        }
    }

    void select(int player, uint16_t held, uint16_t pressed, bool a) {
        if (guesttest::Get<uint32_t>(game::PLAYER_STATES[player]) != 2) {
            return;
        }
        int32_t cursor = guesttest::Get<int32_t>(game::SELECT_CURSORS[player]);
        if (!a) {
            if ((pressed & 0x01) && cursor >= 3)
                cursor -= 3;
            if ((pressed & 0x02) && cursor + 3 < GRID_SLOTS)
                cursor += 3;
            if ((pressed & 0x04) && cursor % 3 > 0)
                cursor -= 1;
            if ((pressed & 0x08) && cursor % 3 < 2 && cursor + 1 < GRID_SLOTS)
                cursor += 1;
            guesttest::Put<int32_t>(game::SELECT_CURSORS[player], cursor);
            return;
        }
        uint32_t character = guesttest::Get<uint32_t>(GRID + 44 * static_cast<uint32_t>(cursor));
        if ((held & 0x02) && (cursor == 18 || cursor == 20)) {
            character = cursor == 18 ? 22 : 23;
        }
        guesttest::Put<uint32_t>(game::CHARACTERS[player], character);
        m_guest.callHook(sub_001112A0, {static_cast<uint32_t>(player)},
                         guesttest::Pops::Forwarded(0));
        if (guesttest::Get<uint32_t>(game::PLAYER_STATES[0]) == 3 &&
            guesttest::Get<uint32_t>(game::PLAYER_STATES[1]) == 3) {
            m_fight_in = FIGHT_DELAY_FRAMES;
        }
    }

    void countDownToFight() {
        if (m_fight_in > 0 && --m_fight_in == 0) {
            screen = Screen::Fight;
            m_guest.callHook(sub_0006F680, {}, guesttest::Pops::Forwarded(0));
            guesttest::Put<uint32_t>(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
        }
    }
    static constexpr int FIGHT_DELAY_FRAMES = 30;
    int m_fight_in = 0;

    GuestCall& m_guest;
    Read m_read;
    uint64_t m_frames = 0;
    int m_presses = 0;
    uint16_t m_previous[2] = {};
    bool m_previous_a[2] = {};
};

} // namespace edition_b
