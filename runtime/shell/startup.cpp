#include "runtime/shell/startup.h"

#include <system_error>

#include "runtime/files/game_location.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

std::filesystem::path locateGame() {
    // The folder or a disc image in it (mounted for the whole process).
    return files::LocateGame(exeFolder() / "assets").folder;
}

bool createHardDiskFolders(std::string& why) {
    const std::filesystem::path root = exeFolder() / hardDiskFolderName(instanceNumber());
    for (const char* partition : {"E", "C", "X", "Y", "Z"}) {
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
