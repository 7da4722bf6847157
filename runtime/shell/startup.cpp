#include "runtime/shell/startup.h"

#include <system_error>

#include "host/sysinfo/sysinfo.h"
#include "runtime/files/game_location.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

void logSystemHeader() {
    logMessage(4, "%s", editionInfo().title);
    logMessage(4, "OS: %s", host::sysinfo::OsDescription().c_str());
    logMessage(4, "CPU: %s (%lu threads)", host::sysinfo::CpuDescription().c_str(),
               static_cast<unsigned long>(host::sysinfo::CpuThreads()));
}

std::filesystem::path locateGame() {
    // The folder or a disc image in it (mounted for the whole process).
    return files::LocateGame(exeFolder() / "assets").folder;
}

void createHardDiskFolders() {
    const std::filesystem::path root = exeFolder() / hardDiskFolderName(instanceNumber());
    for (const char* partition : {"E", "C", "X", "Y", "Z"}) {
        std::error_code error;
        std::filesystem::create_directories(root / partition, error);
        if (error) {
            logMessage(3, "files: cannot make %s (%s)", (root / partition).c_str(),
                       error.message().c_str());
        }
    }
}
