/*
 * Writes the log's opening lines at most once per process, for whichever caller comes first once
 * the log file is open.
 */
#include "runtime/shell/system_header.h"

#include <atomic>

#include "host/sysinfo/sysinfo.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

void logSystemHeader() {
    // Before the log file opens the header would reach standard error only.
    static std::atomic<bool> written{false};
    // The file test must come first: a call made too early then leaves the flag clear for a later
    // one.
    if (!logFileOpen() || written.exchange(true)) {
        return;
    }
    if (commandLine().relaunched) {
        logMessageUrgent(4, "Relaunched");
        return;
    }
    logMessageUrgent(4, "%s", editionInfo().title);
    logMessageUrgent(4, "OS: %s", host::sysinfo::OsDescription().c_str());
    logMessageUrgent(4, "CPU: %s (%lu threads)", host::sysinfo::CpuDescription().c_str(),
                     static_cast<unsigned long>(host::sysinfo::CpuThreads()));
}
