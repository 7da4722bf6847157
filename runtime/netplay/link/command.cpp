/*
 * Turns raw command bytes into a verb with keys, and single values into the numbers, character
 * words and file names a start needs. CommandText cuts the bytes to clean text, ParseCommand
 * splits that, and the other functions each interpret one value taken out with GetKey. Malformed
 * input gets a fallback result instead of an error, and no state is kept between calls.
 */
#include "runtime/netplay/link/command.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace launcher_link {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool allDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string CommandText(const char* bytes, size_t size) {
    if (size > COMMAND_MAX_BYTES) {
        size = COMMAND_MAX_BYTES;
    }
    // The bytes need not end in NUL, so the search is bounded by size; without a NUL the whole
    // capped length is taken.
    const void* nul = std::memchr(bytes, '\0', size);
    std::string text(bytes, nul ? static_cast<const char*>(nul) - bytes : size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

Command ParseCommand(const std::string& text) {
    Command command;
    bool first = true;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at])) {
            ++at;
        }
        const size_t begin = at;
        while (at < text.size() && !isBlank(text[at])) {
            ++at;
        }
        // Only blanks were left, so there is no further word.
        if (begin == at) {
            break;
        }
        const std::string word = text.substr(begin, at - begin);
        if (first) {
            command.verb = word;
            first = false;
            continue;
        }
        // Cut at the first "=": "a=b=c" gives key "a" with value "b=c".
        const size_t equals = word.find('=');
        if (equals != std::string::npos) {
            command.keys[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return command;
}

std::string GetKey(const Command& command, const std::string& key, const std::string& fallback) {
    const auto found = command.keys.find(key);
    return found == command.keys.end() ? fallback : found->second;
}

CharacterWord ParseCharacterWord(const std::string& value) {
    if (value.empty() || value == "-") {
        return {};
    }
    const size_t dot = value.find('.');
    if (dot != std::string::npos && dot != 0 && dot + 1 != value.size()) {
        const std::string head = value.substr(0, dot);
        const std::string tail = value.substr(dot + 1);
        // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit parse; the
        // check below then refuses 4294967296 and up, which leaves the word whole.
        if (allDigits(head) && allDigits(tail) && tail.size() <= 10) {
            const uint64_t extra = std::strtoull(tail.c_str(), nullptr, 10);
            if (extra <= 0xFFFFFFFFull) {
                return {head, static_cast<int64_t>(extra)};
            }
        }
    }
    return {value, -1};
}

int64_t LeadingInteger(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

uint32_t LeadingUnsigned(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

int32_t RoundsToWin(const std::string& rounds) {
    const int64_t n = LeadingInteger(rounds);
    if (n < 2) {
        return 1;
    }
    // Best of 5 gives 3, and so does best of 4. The cap is what the formula gives for 0x7FFFFFFF,
    // so larger values cannot overflow the result.
    return static_cast<int32_t>(n > 0x7FFFFFFF ? 0x40000000 : n / 2 + 1);
}

std::string PathSafeId(const std::string& id) {
    std::string safe = id;
    for (char& c : safe) {
        // isalnum needs a non-negative value, and the 0x80 bound keeps a locale from letting
        // accented letters through.
        const auto byte = static_cast<unsigned char>(c);
        if (!(std::isalnum(byte) && byte < 0x80) && c != '.' && c != '_' && c != '-') {
            c = '_';
        }
    }
    // "." and ".." alone would still name a folder.
    if (safe == "." || safe == "..") {
        safe.assign(safe.size(), '_');
    }
    return safe;
}

// Watching takes precedence over the side, and any side other than 0 is written as "1". The match
// id goes in last and has its braces replaced, so it cannot bring in a new marker. The lengths 6
// and 7 are those of the two markers.
std::string NetLogPath(std::string path, bool watching, int32_t side, const std::string& match) {
    if (path.size() >= 6) {
        const size_t at = path.find("{side}");
        if (at != std::string::npos) {
            const std::string mark = watching ? "w" : side != 0 ? "1" : "0";
            path = path.substr(0, at) + mark + path.substr(at + 6);
        }
    }
    if (path.size() >= 7) {
        const size_t at = path.find("{match}");
        if (at != std::string::npos) {
            path = path.substr(0, at) + PathSafeId(match) + path.substr(at + 7);
        }
    }
    return path;
}

} // namespace launcher_link
