#pragma once

// The game adapter: everything the common code (the launcher link, the netplay session, the sync
// test, the environment lookup) asks of the served game, as plain functions. Each program links
// exactly one edition's set, so a missing operation is a link error. Operations that take a
// context call guest code and run only on the game's main thread inside a frame or match-setup
// callback.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/include/x86_abi.h"

// 16 words whose meaning the edition defines; words 0 and 1 are the players' round wins and word
// 2 the game mode in every edition. Zeroed by the caller before it is filled.
struct MatchSummary {
    uint32_t words[16] = {};
};

// A guest block {address, size in bytes}; an address of 0 or uncommitted memory is skipped by
// the readers.
struct GuestBlock {
    uint32_t address = 0;
    uint32_t size = 0;
};

// One start command of the launcher, kept as the last start. (Not `link::StartCommand`: a
// namespace `link` clashes with the C library's link().)
struct StartRequest {
    std::string mode;             // "quorl", "versus", "chess", "puzzle", ...
    std::string characters[2];    // the two players' character words
    int64_t extras[2] = {-1, -1}; // their extra numbers, -1 for none
    uint32_t seed = 0;
    std::string stage;  // empty: none given
    int32_t rounds = 0; // rounds to win
    bool traps = false; // death traps
    bool ranked = false;
    bool online = false;
    int32_t side = 0;
    bool watch = false;
};

namespace GameAdapter {

using MatchSetupCallback = void (*)(X86Context& context);

// Edition identity and the launcher link.
const char* Tag();
bool IsKnownMode(std::string_view mode);
bool AtHoldPoint();
void ReleaseHold();
void NoteArenaChoice(const StartRequest& start);
uint64_t MatchesBegun();
bool ApplyStart(const StartRequest& start);
void ApplyRematch(const StartRequest& start);
void AutopilotToMenu();
void BackToMainMenu(X86Context& context);
bool AutopilotBusy();
void ReadMatchSummary(MatchSummary& summary);
bool ReadMatchResult(const StartRequest& start, const MatchSummary& summary, int rounds_to_win,
                     int& winner, int& p1_rounds, int& p2_rounds);
bool ReadMatchCharacters(const StartRequest& start, int32_t characters[2], int64_t extras[2]);

// The netplay meeting and match.
void AddMatchSetupHook(MatchSetupCallback callback);
// Replaces `words` with this game's setup words (at most 64).
void BuildMatchSetup(std::vector<uint32_t>& words);
std::string DescribeMatchSetup();
void CompareMatchSetups(X86Context& context, int side, const std::vector<uint32_t>& ours,
                        const std::vector<uint32_t>& theirs, std::FILE* log);
void SeedGame(X86Context& context, uint32_t seed);
void NoteMatchMode();
bool MatchLeft();
bool DrainLoader(X86Context& context, uint32_t limit_ms);
void StartDeterministicRandom(uint32_t seed, int32_t salt);
void StopDeterministicRandom();
uint32_t StateSwitches();
uint32_t LogicalStartBack();
// This PC's buttons now without the START/BACK bits, and its stick word (also the result).
uint32_t InputButtons(uint32_t& buttons, uint32_t& sticks);
bool BackHeld();
void SetFrameInputWord(uint32_t word);
void WriteInput(uint32_t port, uint32_t buttons, uint32_t sticks, uint32_t previous_buttons);
uint32_t InputArea(uint32_t port, uint32_t& size);

// Checks and desync reports.
uint32_t StateHash();
// Always terminated, never written past `size` (nothing at all for 0).
void DescribeFighters(char* text, size_t size);
void AddCheckBlocks(std::vector<GuestBlock>& blocks);
void AddDumpBlocks(std::vector<GuestBlock>& blocks);
void DumpRange(uint32_t& start, uint32_t& end);
// The game-state part of one netplay log line, without a line end.
void WriteStateText(std::FILE* file);

} // namespace GameAdapter
