/*
 * Registers the compiled-in jukebox resources once per process, whichever thread asks first.
 */
#include "launcher/jukebox/resources.h"

#include <QtGlobal>

#include <mutex>

// Stays outside the namespace: Q_INIT_RESOURCE declares an extern function that would otherwise be
// looked up inside jukebox.
static void initJukeboxResources() {
    Q_INIT_RESOURCE(jukebox);
}

namespace jukebox {

void ensureResources() {
    static std::once_flag once;
    std::call_once(once, initJukeboxResources);
}

} // namespace jukebox
