#pragma once

// First-start preparation of the game-code library: translator, then compile jobs in parallel,
// then the linker, all from the compiler/ folder beside the program, their output appended to
// logs/compile.log. The build stamp (build_stamp.h) is written last.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/shell/build_stamp.h"

namespace prepare {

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
// A damaged executable is refused before any tool runs. False with a log line when a tool fails;
// `why` then gets the reason in one line for the player (a missing tool names what compiler/
// must hold). `built` tells whether a build ran.
bool PrepareGameCode(const Job& job, bool* built = nullptr, std::string* why = nullptr);

// Makes compiler/work; false with the log line "cannot write the game-code folder" (and the
// reason in `why`) when it cannot be made.
bool MakeWorkFolder(const std::filesystem::path& work, std::string* why = nullptr);

// Ends every tool the preparation is running, each with its process group (any thread).
void EndRunningTools();

} // namespace prepare
