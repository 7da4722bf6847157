#pragma once

// The build stamp compiler/work/<code name>/built.txt says from which program file and which game
// executable the game-code library was built. Its first line is the program's size in bytes and
// its last-write time as a 64-bit file-time count, each in decimal and followed by a blank, then
// the SHA-1 of the default.xbe in lower-case hexadecimal. Readers that know only the program may
// read the first two words alone.

#include <cstdint>
#include <filesystem>
#include <string>

namespace prepare {

struct ProgramStamp {
    uint64_t size = 0;
    uint64_t file_time = 0; // 100 ns units since 1601-01-01
    std::string image_sha1; // the executable the library was translated from
};

// The size and time of a program file; false when it cannot be read.
bool ReadProgramStamp(const std::filesystem::path& program, ProgramStamp& stamp);
// 64-bit file-time count from a Unix time.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
// The first line of built.txt, with its line feed.
std::string StampLine(const ProgramStamp& stamp);
// True when the first two words of `line` are the stamp's size and time.
bool ProgramWordsMatch(const std::string& line, const ProgramStamp& stamp);
// True when the program words match and the third word is the stamp's image SHA-1.
bool StampMatches(const std::string& line, const ProgramStamp& stamp);

// Reads the executable, checks its headers as the boot does and takes its SHA-1 (hexadecimal).
// False with the reason when it cannot be read or its headers are damaged.
bool CheckImage(const std::filesystem::path& xbe, std::string& sha1, std::string& error);

// True when the library is missing, the stamp is missing or unreadable, or it names another
// program file or another executable than the one with `image_sha1`.
bool GameCodeStale(const std::filesystem::path& program, const std::filesystem::path& library,
                   const std::filesystem::path& stamp_file, const std::string& image_sha1);

// Writes built.txt as a whole new file.
bool WriteStamp(const std::filesystem::path& stamp_file, const ProgramStamp& stamp);

} // namespace prepare
