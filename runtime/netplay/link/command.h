#pragma once

// The launcher's command text and the rules that turn its words into a start: pure functions,
// callable from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace launcher_link {

inline constexpr size_t COMMAND_MAX_BYTES = 2047;

// A verb and its key=value words, ordered by key.
struct Command {
    std::string verb;
    std::map<std::string, std::string> keys;
};

// The command text of the bytes read from a taken file: up to the first NUL, at most
// COMMAND_MAX_BYTES, without trailing blanks, carriage returns and line feeds.
std::string CommandText(const char* bytes, size_t size);

// Whitespace-separated words; the first is the verb, later words with "=" give keys (a key that
// comes again replaces the earlier value), words without "=" are ignored.
Command ParseCommand(const std::string& text);

// The key's value, or `fallback` when the key is absent (an empty value is returned as such).
std::string GetKey(const Command& command, const std::string& key, const std::string& fallback);

// A character word "12.3" cut into "12" and extra 3; "-" is empty; anything else stays whole
// with extra -1.
struct CharacterWord {
    std::string word;
    int64_t extra = -1;
};
CharacterWord ParseCharacterWord(const std::string& value);

// Rounds to win of a best-of-n value: below 2 gives 1, else n / 2 + 1.
int32_t RoundsToWin(const std::string& rounds);

// A decimal number the way the C library reads one: leading digits, 0 without any.
int64_t LeadingInteger(const std::string& text);
uint32_t LeadingUnsigned(const std::string& text);

// The match id as it may stand in a file name: letters, digits, '.', '_' and '-' kept, every
// other byte '_'.
std::string PathSafeId(const std::string& id);

// The netplay log path: the first "{side}" becomes "w" (watching) or the side digit, then the
// first "{match}" the path-safe match id.
std::string NetLogPath(std::string path, bool watching, int32_t side, const std::string& match);

} // namespace launcher_link
