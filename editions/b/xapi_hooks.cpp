// The console services hooks of edition B and its device-type records.

#include "runtime/devices/xapi/hooks.h"
#include "runtime/devices/xapi/xapi.h"

const xapi::EditionDevices xapi::EDITION_DEVICES = {0x0022990C, 0x00229890, "sub_0015AD32"};

extern "C" {

void sub_0015A5F7(X86Context& context, uint8_t* guest_base) {
    xapi::HookMountUtilityDrive(context, guest_base);
}

void sub_0022A0E8(X86Context& context, uint8_t* guest_base) {
    xapi::HookInitDevices(context, guest_base);
}

void sub_0022AB80(X86Context& context, uint8_t* guest_base) {
    xapi::HookOpenController(context, guest_base);
}

void sub_0022ABD6(X86Context& context, uint8_t* guest_base) {
    xapi::HookCloseController(context, guest_base);
}

void sub_0022ADBF(X86Context& context, uint8_t* guest_base) {
    xapi::HookGetState(context, guest_base);
}

void sub_0022ABE2(X86Context& context, uint8_t* guest_base) {
    xapi::HookGetCapabilities(context, guest_base);
}

void sub_0022AE2E(X86Context& context, uint8_t* guest_base) {
    xapi::HookSetVibration(context, guest_base);
}

void sub_0015AD32(X86Context& context, uint8_t* guest_base) {
    xapi::HookLaunch(context, guest_base);
}

} // extern "C"
