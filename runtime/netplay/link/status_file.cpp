// The status file: one line, replaced whole so the launcher never reads half of it. The move is
// written through behind the link thread: the launcher sees the line at once, and the file and
// its folder entry are flushed to the disk just after, off the command's answer.

#include <chrono>
#include <thread>

#include "host/file_replace/file_replace.h"
#include "host/file_replace/flush_behind.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"
#include "runtime/shell/log.h"

namespace launcher_link {

namespace {

constexpr int MOVE_TRIES = 10;
constexpr auto MOVE_RETRY_SLEEP = std::chrono::milliseconds(5);

// Never destroyed: the link thread may write a status while the process ends.
host::file_replace::FlushBehind& flusher() {
    static auto* value = new host::file_replace::FlushBehind;
    return *value;
}

} // namespace

void SetStatus(const std::string& text) {
    LinkState& link = state();
    if (text == link.last_status && !link.write_pending) {
        return;
    }
    link.pending_status = text;
    link.write_pending = true;
    WriteStatusFile();
}

void WriteStatusFile() {
    LinkState& link = state();
    if (!link.write_pending) {
        return;
    }
    const std::string line = link.pending_status + "\n";
    const std::string temporary = link.status_path + ".tmp";
    namespace replace = host::file_replace;
    bool written = replace::WriteUnflushed(temporary, line.data(), line.size()).failed ==
                   replace::WriteStage::Done;
    if (written) {
        written = false;
        for (int attempt = 0; attempt < MOVE_TRIES && !written; ++attempt) {
            written = replace::Move(temporary, link.status_path) == 0;
            if (!written) {
                std::this_thread::sleep_for(MOVE_RETRY_SLEEP);
            }
        }
    }
    if (!written) {
        if (!link.busy_reported) {
            link.busy_reported = true;
            logMessage(4, "link: the status file is busy (another program holds it): writing it "
                          "again");
        }
        return;
    }
    flusher().Moved(link.status_path);
    link.last_status = link.pending_status;
    link.pending_status.clear();
    link.write_pending = false;
    logMessage(1, "link: status %s", link.last_status.c_str());
}

void WaitStatusOnDisk() {
    flusher().WaitFlushed();
}

} // namespace launcher_link
