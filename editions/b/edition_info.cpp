#include "runtime/training/edition_info.h"

#include <cstdlib>

namespace edition {

void StaticDestroy() {
    editionInfo().images.clear();
    editionInfo().images.shrink_to_fit();
    editionInfo().extraSettings.clear();
    editionInfo().extraSettings.shrink_to_fit();
}

void Init() {
    EditionInfo& info = editionInfo();
    info.title = "Tessik Quorl: Kestrin Ovar";
    info.tag = "TQKO";
    info.windowClass = "TQKO";
    info.logName = "game";
    info.settingsFile = "settings.toml";
    info.splashName = "splash";
    info.missingGameText = MISSING_GAME_TEXT;
    info.images = {{"default.xbe", "TQKO"}};
    info.wideScreen = 0;
    std::atexit(StaticDestroy);
}

namespace {
const bool INITIALISED = (Init(), true);
}

} // namespace edition
