#pragma once

// Pieces of the start-up order that later subsystems plug into.

#include <filesystem>
#include <optional>
#include <string>

#include "formats/title_image.h"

// The game's folder: assets/ beside the program when it holds default.xbe or a disc image that
// mounts; empty when the game is missing.
std::filesystem::path locateGame();

// Creates hdd[N]/E, C, X, Y and Z beside the program; false with the folder and the reason in
// `why` when one cannot be made.
bool createHardDiskFolders(std::string& why);

// The window icon: the title image of the game's executable. Nothing, with one line that says
// why, when the executable has none or it cannot be read (the window keeps the default icon);
// nothing in headless mode, where no window shows one.
std::optional<formats::texture::TitleImage> readWindowIcon();
