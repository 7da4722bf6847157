// The map file's reader: "#" comments, "arena <number or *> <bank> <folder>" and
// "select <bank> <folder>", where the folder is the rest of the line and may hold blanks.

#include <cctype>
#include <cstdint>
#include <limits>

#include "runtime/shell/log.h"
#include "runtime/training/jukebox/jukebox.h"

namespace {

// '\n' is left out because ReadMap has already split the text at it.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The next word from `at` on (blanks before it skipped); `at` ends just after it.
std::string_view nextWord(std::string_view line, size_t& at) {
    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
    const size_t start = at;
    while (at < line.size() && !isBlank(line[at])) {
        ++at;
    }
    return line.substr(start, at - start);
}

// Returns a view into the same characters. Text of blanks only becomes empty, which ReadMap then
// rejects as a missing folder.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// "*" is any arena (-1); otherwise only decimal digits up to the largest signed 32-bit value.
bool parseArena(std::string_view word, int32_t& arena) {
    if (word == "*") {
        arena = -1;
        return true;
    }
    // Without this an empty word would skip the loop and pass as arena 0.
    if (word.empty()) {
        return false;
    }
    int64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the word is:
        // 2147483647 passes, 2147483648 fails on its tenth digit.
        if (value > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    arena = static_cast<int32_t>(value);
    return true;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // std::toupper is undefined for negative values, which a plain char above 127 may be,
        // hence the unsigned cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

namespace jukebox {

std::vector<MapEntry> ReadMap(std::string_view text, const std::string& map_path) {
    std::vector<MapEntry> entries;
    int number = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // A last line without a newline runs to the end of the text; `begin` then lands past the
        // size and ends the loop.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        // Counted before any line is skipped, so comments and empty lines count too and the logged
        // number matches a text editor's.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Only a '#' in the first column makes a comment; one further along stays part of the
        // folder.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        size_t at = 0;
        const std::string first(nextWord(line, at));
        MapEntry entry;
        // For example, "arena 3 song01 D:\My Music" gives arena 3, bank "SONG01" and folder "D:\My
        // Music".
        if (first == "arena") {
            const std::string word(nextWord(line, at));
            if (!parseArena(word, entry.arena)) {
                logMessage(3, "jukebox: %s line %d: arena %s?", map_path.c_str(), number,
                           word.c_str());
                continue;
            }
        } else if (first == "select") {
            // The arena stays -1 here; lookup tests `select` first, so the entry matches in
            // whatever arena.
            entry.select = 1;
        } else {
            logMessage(3, "jukebox: %s line %d: %s?", map_path.c_str(), number, first.c_str());
            continue;
        }
        const std::string_view bank = nextWord(line, at);
        // `at` is at most the line's length, where substr gives an empty view rather than
        // throwing, so a missing folder reaches the test below.
        const std::string_view folder = trimmed(line.substr(at));
        if (bank.empty() || folder.empty()) {
            logMessage(3, "jukebox: %s line %d: a bank and a folder are needed", map_path.c_str(),
                       number);
            continue;
        }
        // lookup compares names exactly against the upper-case guest name, so the bank is raised
        // here. The folder keeps its case for the host.
        entry.bank = upper(bank);
        entry.folder = std::string(folder);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace jukebox
