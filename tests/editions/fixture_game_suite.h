#pragma once

// One suite over each edition's runtime on its fixture game: what a program plays alike (its
// boot into a versus fight, a long rollback match over a bad network, a poke named at its frame
// and block, the sync test, practice on the dummy, a start line's fight and rematch under the
// link, Rodado Practice) written once over a row of what differs. A program's test instantiates
// the suites it plays with its row:
//   INSTANTIATE_TEST_SUITE_P(Programs, FixtureGame, ::testing::Values(ROW),
//   fixture_game_test::RowName);

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/editions/fixture_game.h"

namespace fixture_game_test {

struct Row {
    const char* program;
    // A versus fight between characters 3 and 11 that ends after `frames` fight frames.
    std::string (*versus)(int frames);
    uint32_t versus_mode; // the mode the game's versus item sets
    // More variables for the boot, and the lines they add to its log.
    std::string boot_env;
    std::vector<std::string> boot_lines;
    // P1's health word, and where the check record's player block (its third) begins.
    uint32_t p1_health;
    uint32_t player_block;
    // The sync test's first mismatch from a fighter word kept in the host: how many pages (a
    // pattern), and the page's line.
    const char* host_state_pages;
    const char* host_state_page;
    // The start line's fighters (characters 3 and 11) and what the link's result says of them.
    const char* start_fighters;
    std::vector<std::string> result_words;
    // The select screen's line where a rematch also counts its way back there; empty for none.
    std::string rematch_select;
    // Practice: the mode it sets and the tag of P1's fighter (character 1).
    uint32_t practice_mode;
    const char* practice_fighter;
};

inline void PrintTo(const Row& row, std::ostream* out) {
    *out << row.program;
}

inline std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.program;
}

// `row`'s variable `name` (TQB_NET_LAG for NET_LAG).
inline std::string var(const Row& row, const char* name) {
    return std::string(row.program) + "_" + name;
}

// The program's name in the launcher's words (tqb for TQB).
inline std::string launcherWord(const Row& row) {
    std::string word = row.program;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

class FixtureGame : public ::testing::TestWithParam<Row> {};
class FixturePractice : public ::testing::TestWithParam<Row> {};
class FixtureSyncTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override;
};
class FixtureLink : public ::testing::TestWithParam<Row> {};
class FixtureSparring : public ::testing::TestWithParam<Row> {};

} // namespace fixture_game_test
