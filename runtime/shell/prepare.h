#pragma once

// First-start preparation of the game-code library: translator, then compile jobs in parallel,
// then the linker, all from the compiler/ folder beside the program, their output appended to
// logs/compile.log. The build stamp compiler/work/<code name>/built.txt says for which program
// file the library was built: its first line starts with the program's size in bytes and its
// last-write time as a 64-bit file-time count, each in decimal and followed by a blank.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace prepare {

struct ProgramStamp {
    uint64_t size = 0;
    uint64_t file_time = 0; // 100 ns units since 1601-01-01
};

// The stamp of a program file; false when it cannot be read.
bool ReadProgramStamp(const std::filesystem::path& program, ProgramStamp& stamp);
// 64-bit file-time count from a Unix time.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
// The first line of built.txt, with its line feed.
std::string StampLine(const ProgramStamp& stamp);
// True when the first two words of `line` are the stamp's size and time.
bool StampMatches(const std::string& line, const ProgramStamp& stamp);

// True when the library is missing, the stamp is missing or unreadable, or it names another
// program file.
bool GameCodeStale(const std::filesystem::path& program, const std::filesystem::path& library,
                   const std::filesystem::path& stamp_file);

// Writes built.txt as a whole new file.
bool WriteStamp(const std::filesystem::path& stamp_file, const ProgramStamp& stamp);

// The argument templates of the three tools. Words may hold {tools}, {include}, {xbe}, {work},
// {source}, {object}, {library}; the word "{objects}" becomes one word per object file.
struct Toolchain {
    std::vector<std::string> translator;
    std::vector<std::string> compiler;
    std::vector<std::string> linker;
};
Toolchain DefaultToolchain();
// The defaults, with any of the three lists replaced from compiler/toolchain.toml.
Toolchain LoadToolchain(const std::filesystem::path& compiler_folder);

// Replaces the {name} fields of one template word.
std::string ExpandWord(const std::string& word,
                       const std::vector<std::pair<std::string, std::string>>& values);

struct Job {
    std::filesystem::path program; // the runtime program
    std::filesystem::path xbe;     // the image to translate
    std::string code_name;         // library <code name>.so beside the program
    std::string lock_name;         // "<window class>-GameCode"
    uint32_t parallel_jobs = 0;    // 0: one per hardware thread
    // Called from the building threads with the share done (0 to 1) and the step.
    std::function<void(double fraction, const char* step)> progress;
};

// Builds the library when it is stale, under the process-wide lock, and writes the stamp last.
// False with a log line when a tool fails. `built` tells whether a build ran.
bool PrepareGameCode(const Job& job, bool* built = nullptr);

} // namespace prepare
