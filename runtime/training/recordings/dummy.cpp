// The record dummy's reads and its take-over of player 2's input record.

#include "runtime/training/recordings/dummy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace dummy {

namespace {

// Reads the dummy's situation from guest memory and, through Drive, takes over player 2's input
// block. The first driven call runs take, which saves the words it is about to change; each driven
// call then writes held, pressed and stick words, and a release call puts the saved words back.
// The addresses come from the DummyData given to Install, and the taken flag, saved words and last
// buttons live in one State without a lock, so the calls must stay on one thread.
constexpr float BACK_TURNED_RADIANS = 2.7f;
constexpr uint32_t P2_FLAGS = 0;
constexpr uint32_t P2_PAD = 4;
constexpr uint32_t P2_PLAYER = 8;
constexpr uint32_t P2_PREVIOUS = 12;
constexpr uint32_t P2_HELD = 16;
constexpr uint32_t P2_PRESSED = 20;
constexpr uint32_t P2_STICKS = 24;
constexpr uint32_t TAKEN_FLAG = 2;
constexpr uint32_t NEUTRAL_STICKS = 0x807F807F;

// The guest words as they stood before take, for release to write back.
struct Saved {
    uint32_t flags = 0;
    uint32_t pad = 0;
    uint32_t player = 0;
    uint32_t port = 0;
    uint32_t first = 0;
    uint32_t state = 0;
};

struct State {
    DummyData data;
    bool taken = false;
    Saved saved;
    uint32_t lastButtons = 0;
    bool facesLeft = true;
};

State& state() {
    static State s;
    return s;
}

std::atomic<uint32_t> g_takes{0};

const DummyData& data() {
    return state().data;
}

// The word at `address` as a pointer whose [pointer, pointer + bytes) is readable, else 0.
uint32_t pointer(uint32_t address, uint32_t bytes) {
    uint32_t value = 0;
    if (!guest::Read(address, value) || value == 0 || !guest::ReadableBytes(value, bytes)) {
        return 0;
    }
    return value;
}

uint32_t recordBytes() {
    const DummyData& d = data();
    // The highest offset read in the record plus its four bytes. 0x18 is listed because bodies
    // reads a pointer there; if no other offset is higher, 28 bytes must be readable.
    return std::max({d.playerOneBody, d.styleOffset, d.portOffset, 0x18u}) + 4;
}

uint32_t fighterRecord() {
    return pointer(data().fighterRecord, recordBytes());
}

uint32_t bodyBytes() {
    const DummyData& d = data();
    return std::max({d.bodyX, d.bodyZ, d.bodyHeading}) + 4;
}

struct Bodies {
    uint32_t dummy = 0;
    uint32_t player = 0;
};

bool bodies(Bodies& out) {
    const uint32_t r = fighterRecord();
    if (r == 0) {
        return false;
    }
    // Two steps lead to the dummy's body: the record named at R + 0x18, then the pointer inside
    // it. Each is checked before the next read.
    const uint32_t named = pointer(r + 0x18, data().dummyBodyOffset + 4);
    out.dummy = named ? pointer(named + data().dummyBodyOffset, bodyBytes()) : 0;
    out.player = pointer(r + data().playerOneBody, bodyBytes());
    return out.dummy != 0 && out.player != 0;
}

float readFloat(uint32_t address) {
    return guest::ReadOr<float>(address);
}

// Player 1's pad record, or the default one when its pointer is 0; 0 when unreadable.
uint32_t padRecord() {
    const DummyData& d = data();
    // The kept-buttons word at 0x84 is the furthest one read, so 136 bytes cover the style button
    // as well.
    const uint32_t bytes = PAD_KEPT_BUTTONS[1] + 4;
    uint32_t pad = 0;
    if (!guest::Read(d.p1PadRecord, pad)) {
        return 0;
    }
    if (pad == 0) {
        pad = d.defaultPadRecord;
    }
    return guest::ReadableBytes(pad, bytes) ? pad : 0;
}

// Gives the bare pointer without padRecord's check, since take only stores it and reads nothing
// through it.
uint32_t padWordForP2() {
    const uint32_t p1 = guest::Word(data().p1PadRecord);
    return p1 != 0 ? p1 : data().defaultPadRecord;
}

// Fails before any write when the fighter record is unreadable. It must not run while already
// taken, or the saved words would be the taken ones and release could not restore the originals.
bool take() {
    State& s = state();
    const DummyData& d = data();
    const uint32_t r = fighterRecord();
    if (r == 0) {
        return false;
    }
    Saved& saved = s.saved;
    saved.flags = guest::Word(d.p2Block + P2_FLAGS);
    saved.pad = guest::Word(d.p2Block + P2_PAD);
    saved.player = guest::Word(d.p2Block + P2_PLAYER);
    saved.port = guest::Word(r + d.portOffset);
    saved.first = guest::Word(d.p2PlayerRecord);
    saved.state = guest::Word(d.p2PlayerState);
    guest::Write32(d.p2Block + P2_FLAGS, saved.flags | TAKEN_FLAG);
    guest::Write32(d.p2Block + P2_PAD, padWordForP2());
    guest::Write32(d.p2Block + P2_PLAYER, d.p2PlayerRecord);
    guest::Write32(r + d.portOffset, 1);
    guest::Write32(d.p2PlayerRecord, 1);
    guest::Write32(d.p2PlayerState, 2);
    if (g_takes.fetch_add(1) == 0) {
        logMessage(4,
                   "record: the dummy a picked player on port 1 (its port was %d, its record's "
                   "%d, its state %u)",
                   static_cast<int32_t>(saved.port), static_cast<int32_t>(saved.first),
                   saved.state);
    }
    s.taken = true;
    // With no earlier buttons, one already held counts as pressed on the first driven frame.
    s.lastButtons = 0;
    return true;
}

void release() {
    State& s = state();
    const DummyData& d = data();
    guest::Write32(d.p2Block + P2_FLAGS, s.saved.flags);
    guest::Write32(d.p2Block + P2_PAD, s.saved.pad);
    guest::Write32(d.p2Block + P2_PLAYER, s.saved.player);
    // The record is looked up again because its pointer can change while the dummy is taken. If it
    // is unreadable, the port is left alone and the other words are still restored.
    if (const uint32_t r = fighterRecord(); r != 0) {
        guest::Write32(r + d.portOffset, s.saved.port);
    }
    guest::Write32(d.p2PlayerState, s.saved.state);
    guest::Write32(d.p2PlayerRecord, s.saved.first);
    // These input words are not saved but emptied, so the last driven input does not stay behind.
    guest::Write32(d.p2Block + P2_PREVIOUS, 0);
    guest::Write32(d.p2Block + P2_HELD, 0);
    guest::Write32(d.p2Block + P2_PRESSED, 0);
    guest::Write32(d.p2Block + P2_STICKS, NEUTRAL_STICKS);
    s.taken = false;
    s.lastButtons = 0;
}

} // namespace

uint32_t Frame() {
    return guest::Word(data().frameCounter);
}

bool Held() {
    const DummyData& d = data();
    const bool flagged = (guest::ReadOr<uint8_t>(d.holdFlags) & 0x20) != 0;
    return flagged || (d.extraHold != 0 && guest::Word(d.extraHold) != 0);
}

bool FacesLeft() {
    State& s = state();
    Bodies b;
    const uint32_t camera = pointer(data().camera, bodyBytes());
    if (!bodies(b) || camera == 0) {
        return s.facesLeft;
    }
    const DummyData& d = data();
    const float kx = readFloat(camera + d.bodyX);
    const float kz = readFloat(camera + d.bodyZ);
    // The sign tells on which side of the camera's line to the dummy the player stands. With the
    // camera at 0,0, the dummy at x -1, z 5 and the player at x 1, z 5, v is 10 and the answer is
    // left; swapped, it is -10.
    const float v = (readFloat(b.dummy + d.bodyZ) - kz) * (readFloat(b.player + d.bodyX) - kx) -
                    (readFloat(b.player + d.bodyZ) - kz) * (readFloat(b.dummy + d.bodyX) - kx);
    if (v > 0.0f) {
        s.facesLeft = true;
    } else if (v < 0.0f) {
        s.facesLeft = false;
    }
    return s.facesLeft; // 0 and NaN keep the last answer
}

bool FacesAway() {
    Bodies b;
    if (!bodies(b)) {
        return false;
    }
    const DummyData& d = data();
    const float dx = readFloat(b.player + d.bodyX) - readFloat(b.dummy + d.bodyX);
    const float dz = readFloat(b.player + d.bodyZ) - readFloat(b.dummy + d.bodyZ);
    if (dx == 0.0f && dz == 0.0f) {
        return false;
    }
    // The remainder brings the difference into -pi to pi. A direction of 3.0 and a heading of -3.0
    // differ by 6.0, which becomes about -0.28: nearly facing, not turned away.
    const float turned = std::remainder(std::atan2(dx, dz) - readFloat(b.dummy + d.bodyHeading),
                                        2.0f * std::numbers::pi_v<float>);
    return std::fabs(turned) > BACK_TURNED_RADIANS;
}

int32_t Style() {
    const uint32_t r = fighterRecord();
    return r == 0 ? -1 : static_cast<int32_t>(guest::Word(r + data().styleOffset));
}

uint32_t StyleButton() {
    const uint32_t pad = padRecord();
    return pad == 0 ? 0 : guest::Word(pad + PAD_STYLE_BUTTON);
}

void Drive(int op, const record::DummyInput& in, record::DummyInput& out) {
    // A call that drives nothing, a failed take included, hands the input back unchanged.
    out = in;
    State& s = state();
    const DummyData& d = data();
    if (op == record::DRIVE_RELEASE) {
        if (s.taken) {
            release();
        }
        return;
    }
    if (op != record::DRIVE_PLAYER_ONE && op != record::DRIVE_INPUT) {
        return;
    }
    if (!s.taken && !take()) {
        return;
    }
    record::DummyInput given = in;
    if (op == record::DRIVE_PLAYER_ONE) {
        const uint32_t pad = padRecord();
        // Buttons in this mask stay with player 1 and the rest move to the dummy: held 0x11 with
        // mask 0x10 leaves 0x10 and passes on 0x01. With no readable pad record all of them move.
        const uint32_t keep = pad == 0 ? 0
                                       : guest::Word(pad + PAD_KEPT_BUTTONS[0]) |
                                             guest::Word(pad + PAD_KEPT_BUTTONS[1]);
        const uint32_t held = guest::Word(d.p1Held);
        guest::Write32(d.p1Held, held & keep);
        guest::Write32(d.p1Pressed, guest::Word(d.p1Pressed) & keep);
        given = {held & ~keep, guest::Word(d.p1Sticks)};
    }
    guest::Write32(d.p2Block + P2_PREVIOUS, s.lastButtons);
    guest::Write32(d.p2Block + P2_HELD, given.buttons);
    // Pressed means down now and not on the last driven frame: 0x3 followed by 0x6 gives 0x4.
    // lastButtons is therefore updated only after this.
    guest::Write32(d.p2Block + P2_PRESSED, given.buttons & ~s.lastButtons);
    guest::Write32(d.p2Block + P2_STICKS, given.sticks);
    s.lastButtons = given.buttons;
    out = given;
}

void Install(const DummyData& install) {
    // Set before the functions are handed over, since each of them reads its addresses from here.
    state().data = install;
    record::SetDummy({Frame, Held, FacesLeft, FacesAway, Style, StyleButton, Drive, 0x8000, 0x2000,
                      NEUTRAL_STICKS});
}

void ResetForTests() {
    State& s = state();
    const DummyData kept = s.data;
    // Only the state here is reset. A taken input block is not written back to the guest.
    s = State{};
    s.data = kept;
    g_takes = 0;
}

} // namespace dummy
