/*
 * Fills the shared edition record and then starts the practice services in a fixed order. Start
 * writes the record first, since the later steps may read it, then registers completion, runs the
 * optional netplay and link steps, starts the monitor and ends with the guest block. A null
 * services table, or a null entry in it, just skips that step.
 */
#include <cstdlib>

#include "runtime/netplay/monitor/monitor.h"
#include "runtime/training/completion/completion_routines.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/sparring/guest_block.h"

namespace {

// Empties the two owned lists before the process ends, so leak checks see no edition storage.
void releaseLists() {
    // clear() keeps the capacity, so shrink_to_fit is what asks for the memory back.
    editionInfo().images.clear();
    editionInfo().images.shrink_to_fit();
    editionInfo().extraSettings.clear();
    editionInfo().extraSettings.shrink_to_fit();
}

} // namespace

void InitEditionInfo(const char* title, const char* tag, uint8_t wide_screen) {
    EditionInfo& info = editionInfo();
    info.title = title;
    info.tag = tag;
    info.windowClass = tag;
    info.logName = "game";
    info.settingsFile = "settings.toml";
    info.splashName = "splash";
    info.missingGameText = MISSING_GAME_TEXT;
    info.images = {{"default.xbe", tag}};
    info.wideScreen = wide_screen;
    std::atexit(releaseLists);
}

namespace edition {

void Start(const EditionStart& start) {
    InitEditionInfo(start.title, start.tag, start.wide_screen);
    editionInfo().onStartup = start.on_startup;
    completion::Register();
    const EditionServices* services = start.services;
    if (services && services->netplay) {
        services->netplay();
    }
    if (services && services->link) {
        services->link();
    }
    monitor::Start();
    if (services && services->sync_test) {
        services->sync_test();
    }
    sparring::InitGuestBlock();
}

} // namespace edition
