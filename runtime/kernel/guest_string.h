#pragma once

// Guest strings copied into host strings, stopping at memory that is not committed.

#include <cstdint>
#include <string>

namespace kernel {

// The NUL-terminated text at `address`, at most `limit` bytes; address 0, a limit of 0 or an
// uncommitted first byte give an empty string, and the copy ends where committed memory ends.
std::string ReadGuestString(uint32_t address, uint32_t limit);

// The same for NUL-terminated UTF-16 text of at most `limit` characters, as UTF-8.
std::string ReadGuestWideString(uint32_t address, uint32_t limit);

// `count` UTF-16 characters at `address` as UTF-8 (the buffer of a counted string); empty when
// any of it is not committed.
std::string ReadGuestWideChars(uint32_t address, uint32_t count);

// The text of a counted ANSI string record {16-bit length, 16-bit maximum, buffer} at `record`,
// its length cut to `limit`; empty for a null record or buffer, an empty string, or a record or
// text that is not committed.
std::string ReadCountedString(uint32_t record, uint32_t limit);

// Appends one UTF-16 unit sequence's code point as UTF-8 (unpaired surrogates become U+FFFD).
void AppendUtf8(std::string& out, uint32_t code_point);

} // namespace kernel
