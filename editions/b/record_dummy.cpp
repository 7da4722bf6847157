// Edition B's practice dummy: player 2's fighter read for its frame, hold, facing and style, and
// driven through player 2's input record while it borrows player 1's button layout.

#include "editions/b/record_dummy.h"

#include <cmath>
#include <numbers>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace edition_b {

namespace {

// Lets the recordings read and steer player 2's fighter in guest memory. RecordDummy hands out the
// functions, and of these drive alone changes game memory: its first feed goes through take, which
// saves player 2's layout, state and no-controls word in g_dummy, and each feed then writes
// buttons and sticks into player 2's input. A release drive puts the saved words back. The other
// functions read only, though facesLeft also remembers its last answer in g_dummy.
constexpr uint32_t OBJECT_X = 0x84;
constexpr uint32_t OBJECT_Z = 0x8C;
constexpr uint32_t OBJECT_HEADING = 0xA8;
constexpr uint32_t OBJECT_BYTES = OBJECT_HEADING + 4;
constexpr uint32_t RECORD_FIRST_OBJECT = 0x28;
constexpr uint32_t RECORD_FIRST_OBJECT_KEY = 0x2C;
constexpr uint32_t RECORD_SECOND_OBJECT = 0x14;
constexpr uint32_t RECORD_STYLE = 0x8A0;
constexpr uint32_t LAYOUT_BYTES = LAYOUT_WORDS * 4;
constexpr uint32_t P2_RECORD = INPUT_AREA + INPUT_RECORD_BYTES;
constexpr uint32_t NEUTRAL_STICKS = 0x807F807F;
constexpr double FACING_AWAY_FROM = 2.7;

// Host-side memory of the takeover. The saved fields hold something to give back only while taken
// is true.
struct DummyState {
    bool taken = false;
    uint32_t saved_state = 0;
    uint32_t saved_no_controls = 0;
    uint8_t saved_layout[LAYOUT_BYTES] = {};
    uint32_t last_fed = 0;
    bool faces_left = true;
    bool take_logged = false;
};

DummyState g_dummy;

// Player 2's fighter record, 0 when there is none or it is not all committed.
uint32_t fighterRecord() {
    const uint32_t record = guest::Word(game::FIGHTER_RECORDS[1]);
    return record != 0 && guest::ReadableBytes(record, FIGHTER_RECORD_BYTES) ? record : 0;
}

struct Point {
    float x = 0, z = 0;
};

bool objectAt(uint32_t object, Point& point) {
    if (object == 0 || !guest::ReadableBytes(object, OBJECT_BYTES)) {
        return false;
    }
    point = {guest::ReadOr<float>(object + OBJECT_X), guest::ReadOr<float>(object + OBJECT_Z)};
    return true;
}

// The fighter's two body objects; false when either is missing or the first is stale.
bool bodies(uint32_t& first, uint32_t& second) {
    const uint32_t record = fighterRecord();
    if (record == 0) {
        return false;
    }
    first = guest::Word(record + RECORD_FIRST_OBJECT);
    second = guest::Word(record + RECORD_SECOND_OBJECT);
    Point unused;
    // The serial is compared last because objectAt must first show that the object can be read. A
    // mismatch means the record's pointer outlived its object.
    return objectAt(first, unused) && objectAt(second, unused) &&
           guest::Word(first + 4) == guest::Word(record + RECORD_FIRST_OBJECT_KEY);
}

uint32_t frame() {
    return guest::Word(DUMMY_FRAME_WORD);
}

bool held() {
    return guest::Word(game::PAUSE_WORD) != 0;
}

// Without both bodies and the reference object, the last known side is returned rather than a
// guess.
bool facesLeft() {
    uint32_t first = 0, second = 0;
    Point o1, o2, r;
    if (!bodies(first, second) || !objectAt(guest::Word(REFERENCE_OBJECT_WORD), r)) {
        return g_dummy.faces_left;
    }
    objectAt(first, o1);
    objectAt(second, o2);
    // The sign tells on which side of the line from the reference to the first body the second one
    // lies. With the reference at 0,0 and bodies at x 1, z 2 and x 3, z 2, it is 2*3 - 2*1 = 4, so
    // left. Exactly 0 keeps the last answer.
    const double cross = static_cast<double>(o1.z - r.z) * static_cast<double>(o2.x - r.x) -
                         static_cast<double>(o2.z - r.z) * static_cast<double>(o1.x - r.x);
    if (cross > 0) {
        g_dummy.faces_left = true;
    } else if (cross < 0) {
        g_dummy.faces_left = false;
    }
    return g_dummy.faces_left;
}

bool facesAway() {
    uint32_t first = 0, second = 0;
    Point o1, o2;
    if (!bodies(first, second)) {
        return false;
    }
    objectAt(first, o1);
    objectAt(second, o2);
    const double dx = static_cast<double>(o2.x) - o1.x, dz = static_cast<double>(o2.z) - o1.z;
    // Bodies on the same spot give no direction to compare the heading with.
    if (dx == 0 && dz == 0) {
        return false;
    }
    const double heading = guest::ReadOr<float>(first + OBJECT_HEADING);
    // The remainder folds the difference into -pi to pi, so headings a full turn apart count
    // alike. For a direction of 0, a heading of 3.0 gives -3.0 and faces away, while 6.0 gives
    // about 0.28 and does not.
    const double turn = std::remainder(std::atan2(dx, dz) - heading, 2 * std::numbers::pi);
    return std::fabs(turn) > FACING_AWAY_FROM;
}

int32_t style() {
    const uint32_t record = fighterRecord();
    return record != 0 ? guest::ReadOr<int32_t>(record + RECORD_STYLE, -1) : -1;
}

uint32_t styleButton() {
    return guest::Word(STYLE_BUTTON_WORD);
}

// Needs no fighter record, so the controls can be given back after the fighter is gone. A second
// call does nothing.
void release() {
    if (!g_dummy.taken) {
        return;
    }
    guest::Write(P2_PLAYER_STATE, g_dummy.saved_state);
    guest::Write(NO_CONTROLS_WORD, g_dummy.saved_no_controls);
    guest::WriteBytes(LAYOUTS[1], g_dummy.saved_layout, LAYOUT_BYTES);
    const uint32_t cleared[3] = {0, 0, 0};
    guest::WriteBytes(P2_RECORD, cleared, sizeof cleared);
    guest::Write(STICK_WORDS + 4, NEUTRAL_STICKS);
    g_dummy.taken = false;
    g_dummy.last_fed = 0;
}

// Player 2 reads player 1's layout and takes input, its own state kept for the release.
bool take() {
    if (fighterRecord() == 0) {
        return false;
    }
    // Saving again here would replace player 2's own values with the borrowed ones.
    if (g_dummy.taken) {
        return true;
    }
    uint8_t layout[LAYOUT_BYTES];
    // Both layouts are read before the first write, so a failed read leaves the game's memory
    // untouched.
    if (!guest::ReadBytes(LAYOUTS[1], g_dummy.saved_layout, LAYOUT_BYTES) ||
        !guest::ReadBytes(LAYOUTS[0], layout, LAYOUT_BYTES)) {
        return false;
    }
    g_dummy.saved_state = guest::Word(P2_PLAYER_STATE);
    g_dummy.saved_no_controls = guest::Word(NO_CONTROLS_WORD);
    guest::WriteBytes(LAYOUTS[1], layout, LAYOUT_BYTES);
    guest::Write<uint32_t>(P2_PLAYER_STATE, 3);
    guest::Write<uint32_t>(NO_CONTROLS_WORD, 0);
    if (!g_dummy.take_logged) {
        g_dummy.take_logged = true;
        logMessage(4,
                   "record: the dummy reads player 2's controls (its state was %u, no controls %u)",
                   g_dummy.saved_state, g_dummy.saved_no_controls);
    }
    g_dummy.taken = true;
    g_dummy.last_fed = 0;
    return true;
}

void drive(int op, const record::DummyInput& in, record::DummyInput& out) {
    // A release or a failed take reports the input unchanged.
    out = in;
    if (op == record::DRIVE_RELEASE) {
        release();
        return;
    }
    if (!take()) {
        return;
    }
    uint32_t buttons = in.buttons, sticks = in.sticks;
    if (op == record::DRIVE_PLAYER_ONE) {
        const uint32_t now = guest::Word(INPUT_AREA + 4);
        // Player 1's buttons are split: 0x8900 sends 0x8000 to the dummy and leaves 0x900 with
        // player 1.
        buttons = now & ~KEPT_BUTTONS;
        sticks = guest::Word(STICK_WORDS);
        guest::Write(INPUT_AREA + 4, now & KEPT_BUTTONS);
        guest::Write(INPUT_AREA + 8, guest::Word(INPUT_AREA + 8) & KEPT_BUTTONS);
    }
    // The record holds the previous buttons, the current ones and those newly pressed. After
    // 0x8000, feeding 0xA000 writes 0x8000, 0xA000 and 0x2000.
    const uint32_t fed[3] = {g_dummy.last_fed, buttons, buttons & ~g_dummy.last_fed};
    guest::WriteBytes(P2_RECORD, fed, sizeof fed);
    guest::Write(STICK_WORDS + 4, sticks);
    g_dummy.last_fed = buttons;
    out = {buttons, sticks};
}

} // namespace

record::RecordDummy RecordDummy() {
    record::RecordDummy dummy;
    dummy.frame = frame;
    dummy.held = held;
    dummy.facesLeft = facesLeft;
    dummy.facesAway = facesAway;
    dummy.style = style;
    dummy.styleButton = styleButton;
    dummy.drive = drive;
    dummy.leftButton = 0x8000;
    dummy.rightButton = 0x2000;
    dummy.neutralSticks = NEUTRAL_STICKS;
    return dummy;
}

// Clears the host state only; a layout still borrowed is not written back.
void ResetDummyForTests() {
    g_dummy = {};
}

} // namespace edition_b
