// The jukebox map reader: whatever the bytes, every entry has a bank in upper case and a folder
// without blanks at its ends, an arena of -1 or more, and front-end entries take any arena.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/shell/log.h"
#include "runtime/training/jukebox/jukebox.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setLogSink([](int, std::string_view) {}), true);
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const jukebox::MapEntry& entry : jukebox::ReadMap(text, "fuzz")) {
        if (entry.bank.empty() || entry.folder.empty() || entry.arena < -1 ||
            (entry.select && entry.arena != -1) || blank(entry.folder.front()) ||
            blank(entry.folder.back())) {
            std::abort();
        }
        for (char c : entry.bank) {
            if (std::islower(static_cast<unsigned char>(c)) || blank(c) || c == '\n') {
                std::abort();
            }
        }
    }
    return 0;
}
