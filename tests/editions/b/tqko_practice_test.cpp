// Two TQKO on edition B's fixture game in a Rodado Practice (sparring) match under the launcher
// link: the fixture suite's sparring test, against tests/fixtures/game/tqko/sparring.png, where
// edition B's frame-data window shows over the fight too.

#include "tests/editions/fixture_game_suite.h"

namespace {

using fixture_game_test::FixtureSparring;
using fixture_game_test::RowName;

// What the sparring test reads of TQKO's row: the program and the start's fighters.
fixture_game_test::Row sparringRow() {
    fixture_game_test::Row row{};
    row.program = "TQKO";
    row.start_fighters = "p1=ko04 p2=ko12";
    return row;
}

INSTANTIATE_TEST_SUITE_P(Programs, FixtureSparring, ::testing::Values(sparringRow()), RowName);

} // namespace
