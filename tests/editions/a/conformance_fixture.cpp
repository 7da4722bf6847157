// Edition A's game in a fight, for the game adapter's conformance suite.

#include "tests/editions/a/fixture_image.h"
#include "tests/training/adapter_conformance.h"

void PrepareAdapterFixture() {
    edition_a::image::CommitAll();
    edition_a::image::WriteFight();
    edition_a::image::Put32(edition_a::INPUT_RECORDS + 16, 0x0000003F);
}

void ReturnFixtureToMenu() {
    edition_a::image::Put32(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
}
