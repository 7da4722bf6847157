/*
 * Builds the record on first use, so static initialisers can fill it.
 */
#include "runtime/training/edition_info.h"

EditionInfo& editionInfo() {
    static EditionInfo info;
    return info;
}
