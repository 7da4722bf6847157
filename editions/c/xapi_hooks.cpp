// The console services hooks of edition C and its device-type records.

#include "runtime/devices/xapi/hooks.h"
#include "runtime/devices/xapi/xapi.h"

const xapi::EditionDevices xapi::EDITION_DEVICES = {0x004CE334, 0x004CE2B8, "sub_002A30DE"};

extern "C" {

void sub_002A5E15(X86Context& context, uint8_t* guest_base) {
    xapi::HookMountUtilityDrive(context, guest_base);
}

void sub_004CEC4F(X86Context& context, uint8_t* guest_base) {
    xapi::HookInitDevices(context, guest_base);
}

void sub_004CF8A5(X86Context& context, uint8_t* guest_base) {
    xapi::HookOpenController(context, guest_base);
}

void sub_004CF8FB(X86Context& context, uint8_t* guest_base) {
    xapi::HookCloseController(context, guest_base);
}

void sub_004CFADF(X86Context& context, uint8_t* guest_base) {
    xapi::HookGetState(context, guest_base);
}

void sub_FFFFFC00(X86Context& context, uint8_t* guest_base) {
    xapi::HookGetCapabilities(context, guest_base);
}

void sub_004CFB52(X86Context& context, uint8_t* guest_base) {
    xapi::HookSetVibration(context, guest_base);
}

void sub_002A30DE(X86Context& context, uint8_t* guest_base) {
    xapi::HookLaunch(context, guest_base);
}

} // extern "C"
