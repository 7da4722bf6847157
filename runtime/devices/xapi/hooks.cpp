/*
 * Connects the game's stdcall entry points to the console services and decides whether a launch
 * may go ahead. The plain hooks pass guest arguments to a typed call and hand back its result. The
 * launch hook asks a replaceable finder whether the path has a translated image, then lets the
 * game's own routine take over.
 */
#include "runtime/devices/xapi/hooks.h"

#include <atomic>

#include "runtime/devices/xapi/xapi.h"
#include "runtime/files/boot.h"
#include "runtime/files/guest_path.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"

namespace xapi {

namespace {

constexpr uint32_t MAX_PATH_BYTES = 4096;

bool FindsRecompiledImage(const std::string& guest_path) {
    return kernel::FindRecompiledImage(guest_path).has_value();
}

std::atomic<ImageFinder> g_image_finder{FindsRecompiledImage};

} // namespace

void SetImageFinder(ImageFinder finder) {
    // The pointer is atomic, so a launch on another thread sees either the old finder or the new
    // one.
    g_image_finder.store(finder ? finder : FindsRecompiledImage);
}

uint32_t MountUtilityDrive() {
    files::CreateLink("\\??\\Z:", "\\Device\\Harddisk0\\Partition5");
    return 1;
}

void HookMountUtilityDrive(X86Context& context, uint8_t*) {
    guest::Return(context, MountUtilityDrive(), 1);
}

void HookInitDevices(X86Context& context, uint8_t*) {
    // Two arguments are popped although InitDevices uses none, because a stdcall caller leaves
    // that clean-up to the called routine.
    guest::Return(context, InitDevices(), 2);
}

void HookOpenController(X86Context& context, uint8_t*) {
    // The last two of the four arguments are not read but must still be popped.
    guest::Return(context, OpenController(guest::Arg(context, 0), guest::Arg(context, 1)), 4);
}

void HookCloseController(X86Context& context, uint8_t*) {
    guest::Return(context, CloseController(guest::Arg(context, 0)), 1);
}

void HookGetState(X86Context& context, uint8_t*) {
    guest::Return(context, GetState(guest::Arg(context, 0), guest::Arg(context, 1)), 2);
}

void HookGetCapabilities(X86Context& context, uint8_t*) {
    guest::Return(context, GetCapabilities(guest::Arg(context, 0), guest::Arg(context, 1)), 2);
}

void HookSetVibration(X86Context& context, uint8_t*) {
    guest::Return(context, SetVibration(guest::Arg(context, 0), guest::Arg(context, 1)), 2);
}

void HookLaunch(X86Context& context, uint8_t* guest_base) {
    const std::string path = kernel::ReadGuestString(guest::Arg(context, 0), MAX_PATH_BYTES);
    if (g_image_finder.load()(path)) {
        if (const X86Func own = titleRoutine(EDITION_DEVICES.launch_hook)) {
            logMessage(4, "xapi: the game launches %s", path.c_str());
            // The game's routine reads both arguments, pops them and sets the result.
            own(context, guest_base);
            // Calling guest::Return as well would pop the arguments a second time and overwrite
            // the routine's result.
            return;
        }
        logMessage(3, "xapi: the game-code library has no __imp_%s; launch of %s refused",
                   EDITION_DEVICES.launch_hook, path.c_str());
    } else {
        logMessage(2, "xapi: launch of %s refused, it is not recompiled", path.c_str());
    }
    // Both refusals meet here: no translated image, or no routine exported for the launch hook.
    guest::Return(context, ERROR_FILE_NOT_FOUND, 2);
}

} // namespace xapi
