#pragma once

// The kernel's counted strings: {16-bit length in bytes, 16-bit maximum length, buffer}, ANSI or
// UTF-16. Every reader checks the record and the bytes it covers against committed memory.

#include <cstdint>
#include <string>

namespace kernel {

inline constexpr uint32_t COUNTED_STRING_BYTES = 8;
inline constexpr uint32_t STATUS_BUFFER_OVERFLOW = 0x80000005;
inline constexpr uint32_t STATUS_NO_MEMORY = 0xC0000017;

struct CountedString {
    uint32_t record = 0;
    uint16_t length = 0;
    uint16_t maximum = 0;
    uint32_t buffer = 0;
};

// The record at `address`; false when the record is not committed.
bool ReadCountedRecord(uint32_t address, CountedString& string);
// The record and its `length` bytes of text are readable (a null buffer of length 0 is).
bool CountedTextReadable(const CountedString& string);
// Its `maximum` bytes can be written.
bool CountedBufferWritable(const CountedString& string);
// Writes back the record's length, maximum and buffer.
void WriteCountedString(const CountedString& string);

// The text of a readable counted string.
std::string CountedAnsiText(const CountedString& string);
std::u16string CountedUnicodeText(const CountedString& string);

// Stores `text` in the counted string at `destination` as the console's conversions do: with
// `allocate` a pool buffer of the whole text and its NUL, else as much as the buffer holds (then
// STATUS_BUFFER_OVERFLOW); the length always says what was written, never past the maximum.
uint32_t StoreUnicode(uint32_t destination, const std::u16string& text, bool allocate);
uint32_t StoreAnsi(uint32_t destination, const std::string& text, bool allocate);

// The console's single-byte code page: bytes are the first 256 code points; others become '?'.
char16_t WidenChar(char c);
char NarrowChar(char16_t c);

// Case mapping of the Latin-1, Greek and Cyrillic letters; other characters are unchanged.
char16_t UpcaseChar(char16_t c);
char16_t DowncaseChar(char16_t c);

} // namespace kernel
