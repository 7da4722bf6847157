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
    info.title = "Tessik Quorl: Brevane";
    info.tag = "TQB";
    info.windowClass = "TQB";
    info.logName = "game";
    info.settingsFile = "settings.toml";
    info.splashName = "splash";
    info.missingGameText = MISSING_GAME_TEXT;
    info.images = {{"default.xbe", "TQB"}};
    info.wideScreen = 1;
    std::atexit(StaticDestroy);
}

namespace {
const bool INITIALISED = (Init(), true);
}

} // namespace edition
