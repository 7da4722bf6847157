// The debug monitor's command lines over a small committed guest range: memory commands never
// touch uncommitted pages and every line gets one reply line. The commands that wait for the
// main loop (pause, step, wait, call) and dump, which writes files, are left out.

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
        // The first word as the monitor splits it: at any white space.
        const size_t begin = line.find_first_not_of(" \t\n\v\f\r");
        const std::string first =
            begin == std::string::npos
                ? ""
                : line.substr(begin, line.find_first_of(" \t\n\v\f\r", begin) - begin);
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
