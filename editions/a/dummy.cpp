/*
 * Supplies edition A's table of guest addresses and record offsets for the common record dummy,
 * which edition::Init passes to dummy::Install during start-up.
 */
#include "editions/a/dummy.h"

namespace edition_a {

const dummy::DummyData& RecordDummyData() {
    // Static, so the returned reference stays valid after the call.
    static const dummy::DummyData data{
        .frameCounter = 0x0061C418,
        .holdFlags = 0x00620F21,
        .extraHold = 0,
        .fighterRecord = 0x00621088,
        .camera = 0x006217F4,
        .bodyX = 0xA0,
        .bodyZ = 0xA8,
        .bodyHeading = 0xD4,
        .dummyBodyOffset = 0x5C,
        .playerOneBody = 0x14,
        .styleOffset = 0x2D8,
        .portOffset = 0x21C,
        .p1PadRecord = 0x006210A0,
        .p1Held = 0x006210AC,
        .p1Pressed = 0x006210B0,
        .p1Sticks = 0x006210B4,
        .p2Block = 0x006210B8,
        .p2PlayerRecord = 0x00621030,
        .p2PlayerState = 0x00621038,
        .defaultPadRecord = 0x003E95A0,
    };
    return data;
}

} // namespace edition_a
