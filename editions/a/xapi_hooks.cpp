// The console services hooks of edition A and its device-type records.

#include "runtime/devices/xapi/hooks.h"
#include "runtime/devices/xapi/xapi.h"

const xapi::EditionDevices xapi::EDITION_DEVICES = {0x00377834, 0x003777B8, "sub_001E6B9D"};

extern "C" {

void sub_001E840C(X86Context& context, uint8_t* guest_base) {
    xapi::HookMountUtilityDrive(context, guest_base);
}

void sub_00378148(X86Context& context, uint8_t* guest_base) {
    xapi::HookInitDevices(context, guest_base);
}

void sub_00378D92(X86Context& context, uint8_t* guest_base) {
    xapi::HookOpenController(context, guest_base);
}

void sub_00378DE8(X86Context& context, uint8_t* guest_base) {
    xapi::HookCloseController(context, guest_base);
}

void sub_00378FCC(X86Context& context, uint8_t* guest_base) {
    xapi::HookGetState(context, guest_base);
}

void sub_FFFFFC00(X86Context& context, uint8_t* guest_base) {
    xapi::HookGetCapabilities(context, guest_base);
}

void sub_0037903F(X86Context& context, uint8_t* guest_base) {
    xapi::HookSetVibration(context, guest_base);
}

void sub_001E6B9D(X86Context& context, uint8_t* guest_base) {
    xapi::HookLaunch(context, guest_base);
}

} // extern "C"
