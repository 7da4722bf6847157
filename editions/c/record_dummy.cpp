// Edition C's record dummy: its guest words for the common dummy, which also holds while the
// game's second hold word is set.

#include "editions/c/record_dummy.h"

namespace edition_c {

const dummy::DummyData& RecordDummyData() {
    static const dummy::DummyData data{
        .frameCounter = 0x00829304,
        .holdFlags = 0x00831A41,
        .extraHold = 0x007350B0,
        .fighterRecord = 0x00831B64,
        .camera = 0x005B74BC,
        .bodyX = 0xC0,
        .bodyZ = 0xC8,
        .bodyHeading = 0xF4,
        .dummyBodyOffset = 0x34,
        .playerOneBody = 0x14,
        .styleOffset = 0x448,
        .portOffset = 0x390,
        .p1PadRecord = 0x00831C10,
        .p1Held = 0x00831C1C,
        .p1Pressed = 0x00831C20,
        .p1Sticks = 0x00831C24,
        .p2Block = 0x00831C2C,
        .p2PlayerRecord = 0x00831B34,
        .p2PlayerState = 0x00831B3C,
        .defaultPadRecord = 0x0054CCA0,
    };
    return data;
}

} // namespace edition_c
