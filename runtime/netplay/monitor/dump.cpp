// The monitor's memory dump: "TQDUMP1" and a NUL, then runs of committed pages, each as its
// address, its length and its bytes.

#include <cstdio>
#include <filesystem>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/monitor/monitor.h"
#include "runtime/shell/env.h"

namespace monitor {

namespace {

// DumpMemory checks the path, writes the header and then walks each range page by page, joining
// neighbouring committed pages into one record. The file holds no record count and no end mark, so
// a reader goes on until the file ends; the counts appear only in the reply. Addresses are kept in
// 64 bits, so stepping past the last page cannot wrap.
constexpr uint64_t PAGE = 4096;

struct Range {
    uint64_t start;
    uint64_t end;
};

constexpr Range DEFAULT_RANGES[] = {
    {0x00010000, 0x7FFE0000}, {0x80000000, 0x84000000}, {0xB0000000, 0xC0000000}};

// Only a relative path without ".." names a file, and only under the logs folder: the monitor
// never writes anywhere else.
bool safePath(const std::string& path) {
    const std::filesystem::path relative(path);
    // The leading slashes are tested separately because on Windows a path such as "/x" has no
    // drive and does not count as absolute.
    if (path.empty() || relative.is_absolute() || path[0] == '/' || path[0] == '\\' ||
        path.find("..") != std::string::npos) {
        return false;
    }
    return true;
}

// Writes the low byte first, whatever the byte order of the host.
bool put32(std::FILE* file, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return std::fwrite(bytes, 1, 4, file) == 4;
}

} // namespace

std::string DumpMemory(const std::string& path, uint32_t start, uint32_t end) {
    const std::string refused = "error cannot open " + path;
    if (!safePath(path)) {
        return refused;
    }
    std::FILE* file = std::fopen((exeFolder() / "logs" / path).c_str(), "wb");
    if (!file) {
        return refused;
    }
    static constexpr char HEADER[8] = {'T', 'Q', 'D', 'U', 'M', 'P', '1', 0};
    std::fwrite(HEADER, 1, sizeof HEADER, file);
    std::vector<Range> ranges;
    // Two zeros stand for the default ranges. Any other pair with start not below end leaves the
    // list empty, and the file then holds just the header.
    if (start == 0 && end == 0) {
        ranges.assign(std::begin(DEFAULT_RANGES), std::end(DEFAULT_RANGES));
    } else if (start < end) {
        ranges.push_back({start, end});
    }
    uint64_t records = 0;
    uint64_t bytes = 0;
    const uint8_t* base = memory::GuestBase();
    for (const Range& range : ranges) {
        // A page the range only touches is dumped whole: 0x1234 to 0x1300 gives one record of 4096
        // bytes at 0x1000.
        uint64_t page = range.start & ~(PAGE - 1);
        while (page < range.end) {
            if (!memory::IsCommitted(static_cast<uint32_t>(page), PAGE)) {
                page += PAGE;
                continue;
            }
            uint64_t run_end = page + PAGE;
            // The run grows until a page is not committed or the range ends, and the outer loop
            // goes on from there.
            while (run_end < range.end &&
                   memory::IsCommitted(static_cast<uint32_t>(run_end), PAGE)) {
                run_end += PAGE;
            }
            const uint64_t length = run_end - page;
            put32(file, static_cast<uint32_t>(page));
            put32(file, static_cast<uint32_t>(length));
            std::fwrite(base + page, 1, length, file);
            ++records;
            bytes += length;
            page = run_end;
        }
    }
    std::fclose(file);
    return "ok " + std::to_string(records) + " ranges " + std::to_string(bytes) + " bytes";
}

} // namespace monitor
