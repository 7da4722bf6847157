#pragma once

// Pieces of the start-up order that later subsystems plug into.

#include <filesystem>

// Writes the system-information header: the edition's title, "OS: ", "CPU: ".
void logSystemHeader();

// The game's folder: assets/ beside the program when it holds default.xbe or a disc image that
// mounts; empty when the game is missing.
std::filesystem::path locateGame();

// Creates hdd[N]/E, C, X, Y and Z beside the program.
void createHardDiskFolders();
