/*
 * Registers the resources once, through a static that later calls skip.
 */
#include "launcher/core/data_resources.h"

#include <QtGlobal>

void initDataResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(launcher_data);
        return true;
    }();
    Q_UNUSED(registered);
}
