/*
 * Finds or prepares what the boot takes from disk: the game's folder, the emulated hard disk's
 * folders and the window icon. Failures go back to the caller through the return value, and no
 * function here ends the process.
 */
#include "runtime/shell/startup.h"

#include <system_error>

#include "host/window/window.h"
#include "runtime/files/game_location.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

std::filesystem::path locateGame() {
    // The folder or a disc image in it (mounted for the whole process).
    return files::LocateGame(exeFolder() / "assets").folder;
}

bool createHardDiskFolders(std::string& why) {
    const std::filesystem::path root = exeFolder() / hardDiskFolderName(instanceNumber());
    for (const char* partition : {"E", "C", "X", "Y", "Z"}) {
        // A folder that already exists is no error, so later starts pass straight through. The
        // first failure ends the loop and leaves the folders made before it in place.
        std::error_code error;
        std::filesystem::create_directories(root / partition, error);
        if (error) {
            logMessage(3, "files: cannot make %s (%s)", (root / partition).c_str(),
                       error.message().c_str());
            why = "the folder " + (root / partition).string() + " cannot be made (" +
                  error.message() + ")";
            return false;
        }
    }
    return true;
}

std::optional<formats::texture::TitleImage> readWindowIcon() {
    // Tested first, so a headless run neither reads the executable nor logs a missing icon.
    if (host::window::IsHeadless()) {
        return std::nullopt;
    }
    // An edition without an image list falls back to default.xbe.
    const char* file = editionInfo().images.empty() ? "default.xbe" : editionInfo().images[0].file;
    std::vector<uint8_t> bytes;
    if (!files::ReadGameFile(file, bytes)) {
        logMessage(3,
                   "window: %s cannot be read for its title image; the window keeps the default "
                   "icon",
                   file);
        return std::nullopt;
    }
    formats::texture::TitleImage image;
    const formats::texture::TitleImageProblem problem =
        formats::texture::DecodeTitleImage(bytes, image);
    if (problem != formats::texture::TitleImageProblem::None) {
        logMessage(4, "window: %s (%s); the window keeps the default icon",
                   formats::texture::TitleImageProblemText(problem), file);
        return std::nullopt;
    }
    return image;
}
