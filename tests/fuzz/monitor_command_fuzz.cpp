// The debug monitor's command lines over a small committed guest range: memory commands never
// touch uncommitted pages and every line gets one reply line. The commands that wait for the
// main loop (pause, step, wait, call) and dump, which writes files, are left out.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/monitor/monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool reserved =
        memory::Reserve() && memory::Commit(0x00010000, 0x4000, memory::PAGE_READWRITE);
    if (!reserved) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        monitor::LooksLikeHttp(line);
        // The first word as the monitor splits it: any white space, leading white space skipped.
        size_t start = 0;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) {
            ++start;
        }
        size_t stop = start;
        while (stop < line.size() && !std::isspace(static_cast<unsigned char>(line[stop]))) {
            ++stop;
        }
        const std::string first = line.substr(start, stop - start);
        if (first == "pause" || first == "step" || first == "wait" || first == "call" ||
            first == "dump") {
            continue;
        }
        bool close = false;
        const std::string reply = monitor::Answer(line, close);
        if (reply.empty() || reply.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
