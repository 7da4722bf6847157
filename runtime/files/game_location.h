#pragma once

// Where the game is: assets/ beside the program with default.xbe and its folders, or a disc image
// (.iso) in assets/, which is then mounted as the process's DiscImage. The release check hashes
// default.xbe and compares it with the edition's expected SHA-1.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace files {

struct GameLocation {
    std::filesystem::path folder; // the assets folder; empty when no game was found
    std::filesystem::path disc;   // the mounted image, or empty for a plain folder
};

// Looks in `assets`: default.xbe first, else the first .iso (in name order) that mounts. Sets the
// game folder of the guest namespace. Broken images are logged and skipped.
GameLocation LocateGame(const std::filesystem::path& assets);
// What the last LocateGame found.
const GameLocation& CurrentGame();

// The bytes of an image file of the game (default.xbe), from the disc or the folder; false when
// it is missing or unreadable.
bool ReadGameFile(const std::string& name, std::vector<uint8_t>& bytes);

// A host path of a game file for tools that need one: the folder's file, or with a disc image a
// copy under `work` (written when missing or different). Empty when it cannot be had.
std::filesystem::path GameFileOnHost(const std::string& name, const std::filesystem::path& work);

// SHA-1 of the bytes as lower-case hexadecimal text.
std::string Sha1Hex(const std::vector<uint8_t>& bytes);

// Logs "Game: default.xbe in <where>, sha1 <hex><note>" and, when the hash differs from the
// edition's expected one, asks whether to start anyway (a log line without a display). False
// when the player declined or default.xbe cannot be read.
bool CheckRelease(const GameLocation& game);

} // namespace files

// The SHA-1 (lower-case hexadecimal) of the default.xbe this edition was made for, or null when
// the edition names none. A constant of the edition, beside its EditionInfo.
const char* editionXbeSha1();
