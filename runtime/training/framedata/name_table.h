#pragma once

// A game's table of character names: each fixed-size entry starts with the address of its text,
// and each side's character index lives in its own word.

#include <cstdint>
#include <string>

namespace framedata {

struct NameTable {
    uint32_t indexWords[2] = {}; // the word holding side 0's and side 1's character index
    uint32_t base = 0;           // the first entry
    uint32_t entryBytes = 0;
    uint32_t lastIndex = 0; // the last index with a name
    uint32_t nameChars = 0; // the text's room, its terminator included
};

// Side `port`'s character name read into `out`, or null when the side, the index or the text is
// out of reach. The text stays valid until `out` changes.
const char* ReadTableName(const NameTable& table, int port, std::string& out);
// The same into the program's one name text, for an edition's `fighterName`: game thread only,
// like every caller of the frame-data record.
const char* ReadTableName(const NameTable& table, int port);

} // namespace framedata
