#pragma once

// Pieces of the start-up order that later subsystems plug into.

#include <filesystem>
#include <string>

// The game's folder: assets/ beside the program when it holds default.xbe or a disc image that
// mounts; empty when the game is missing.
std::filesystem::path locateGame();

// Creates hdd[N]/E, C, X, Y and Z beside the program; false with the folder and the reason in
// `why` when one cannot be made.
bool createHardDiskFolders(std::string& why);
