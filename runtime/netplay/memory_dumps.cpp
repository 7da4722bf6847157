// The diagnostics two players' logs are compared with after a desync, keyed to the netplay
// frame: a raw image of the game's data range, listings of the check or dump blocks, the
// per-frame hash line of the data range, and the notes of the game window's focus.

#include <cstdlib>
#include <cstring>

#include "host/keyboard/keyboard.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/adapter/fnv.h"

namespace netplay {

namespace {

// Each call of DumpMemory looks at the session's current frame: the raw image and the two block
// listings come out only at the frame their environment variable names, the hash line on each call
// while the data switch is on. The image has a file of its own and needs no session log; the
// listings and the hash line go to the log and are left out without one. Image and hash line both
// cover the range GameAdapter::DumpRange gives, rounded down to a page start. OnFocusChange works
// apart from this and writes only when the focus has changed.
constexpr uint32_t PAGE = 4096;
constexpr uint32_t CHUNK = 65536;
constexpr uint32_t MAX_CHUNKS = 64;

void writeImage() {
    // Named after the session's own log path, so two games on one PC write two images.
    const char* log = envValue("NET_LOG");
    // The session's path comes first, then NET_LOG, then plain "net"; ".mem" is added to whichever
    // is taken.
    const std::string& path = session().log_path;
    const std::string name = (!path.empty() ? path : std::string(log ? log : "net")) + ".mem";
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        return;
    }
    uint32_t start = 0;
    uint32_t end = 0;
    GameAdapter::DumpRange(start, end);
    // Pages that cannot be read are written as zeros, so an offset in the file plus the first
    // page's address is still the guest address.
    static const uint8_t zeros[PAGE] = {};
    // The counter has 64 bits so that stepping past the last page below 4 GiB ends the loop
    // instead of wrapping to 0.
    for (uint64_t page = start & ~(PAGE - 1); page < end; page += PAGE) {
        const uint8_t* bytes = memory::IsCommitted(static_cast<uint32_t>(page), PAGE)
                                   ? guest::ReadableBytes(static_cast<uint32_t>(page), PAGE)
                                   : nullptr;
        std::fwrite(bytes ? bytes : zeros, 1, PAGE, file);
    }
    std::fclose(file);
}

void listBlocks(std::FILE* log, const char* tag, const std::vector<GuestBlock>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        const GuestBlock& block = blocks[i];
        // A skipped block still uses up its index, so the same number means the same list position
        // in both players' logs.
        if (block.address == 0 || block.size < 4 || !memory::IsCommitted(block.address) ||
            !memory::IsCommitted(block.address + block.size - 1)) {
            continue;
        }
        // A tail shorter than a word is not listed: a block of 10 bytes gives offsets 0 and 4.
        for (uint32_t offset = 0; offset + 4 <= block.size; offset += 4) {
            uint32_t word = 0;
            guest::Read(block.address + offset, word);
            std::fprintf(log, "# %s %zu %04X %08X\n", tag, i, offset, word);
        }
    }
}

// Hashes the range in pieces of 64 KiB and then folds the piece hashes into one total, so two logs
// that differ in the total also show which piece differs.
void dataLine(Session& s) {
    uint32_t start = 0;
    uint32_t end = 0;
    GameAdapter::DumpRange(start, end);
    const uint32_t first_page = start & ~(PAGE - 1);
    // Rounded up to whole chunks and capped at 64, which is 4 MiB: 0x18000 bytes give 2 chunks.
    const uint32_t chunks =
        end > first_page ? std::min((end - first_page + CHUNK - 1) / CHUNK, MAX_CHUNKS) : 0;
    std::vector<uint32_t> hashes(chunks, adapter::FNV_BASIS);
    const bool masked = rollback::IsArmed();
    uint8_t copy[PAGE];
    for (uint64_t page = first_page; page < end && (page - first_page) / CHUNK < chunks;
         page += PAGE) {
        const uint32_t address = static_cast<uint32_t>(page);
        // An unreadable page adds nothing to its chunk's hash, which stays at the basis if no page
        // of the chunk can be read.
        if (!memory::IsCommitted(address, PAGE) || !guest::ReadBytes(address, copy, PAGE)) {
            continue;
        }
        // The mask is applied to the copy, after the read and before the hashing.
        if (masked) {
            rollback::MaskForeignBytes(address, copy);
        }
        uint32_t& hash = hashes[(page - first_page) / CHUNK];
        for (uint32_t at = 0; at < PAGE; at += 4) {
            const uint32_t word = Get32(copy + at);
            if (HashedWord(word)) {
                hash = adapter::FoldDword(hash, word);
            }
        }
    }
    uint32_t total = adapter::FNV_BASIS;
    for (uint32_t hash : hashes) {
        total = adapter::FoldWord(total, hash);
    }
    std::fprintf(s.log, "%u data %08X from %08X blocks", s.current, total, first_page);
    for (uint32_t hash : hashes) {
        std::fprintf(s.log, " %08X", hash);
    }
    std::fputc('\n', s.log);
}

} // namespace

// An unset variable gives -1, which matches no frame; text that does not begin with a number gives
// 0, which is a frame.
int32_t EnvFrame(const char* name) {
    const char* value = envValue(name);
    return value ? std::atoi(value) : -1;
}

void DumpMemory() {
    // The three frames are read once, at the first call; a later change of the environment has no
    // effect.
    static const int32_t memdump = EnvFrame("NET_MEMDUMP");
    static const int32_t sidedump = EnvFrame("NET_SIDEDUMP");
    static const int32_t dump = EnvFrame("NET_DUMP");
    Session& s = session();
    // The sign is tested before the cast, since -1 would otherwise turn into frame 4294967295.
    const auto fires = [&](int32_t at) {
        return at >= 0 && static_cast<uint32_t>(at) == s.current;
    };
    if (fires(memdump)) {
        writeImage();
    }
    if (!s.log) {
        return;
    }
    std::vector<GuestBlock> blocks;
    if (fires(sidedump)) {
        GameAdapter::AddDumpBlocks(blocks);
        listBlocks(s.log, "sd", blocks);
    }
    if (fires(dump)) {
        // The list may still hold the side blocks, which would be listed a second time under "dd".
        blocks.clear();
        GameAdapter::AddCheckBlocks(blocks);
        listBlocks(s.log, "dd", blocks);
    }
    if (switches().data) {
        dataLine(s);
    }
}

void OnFocusChange() {
    Session& s = session();
    const bool ours = host::keyboard::ForegroundIsOurs();
    if (ours == s.focus) {
        return;
    }
    s.focus = ours;
    const char* what = ours ? "has the focus again" : "lost the focus to another window";
    logMessage(4, "netplay: frame %u: the game window %s", s.current, what);
    if (s.log) {
        std::fprintf(s.log, "# frame %u: the game window %s\n", s.current, what);
    }
}

} // namespace netplay
