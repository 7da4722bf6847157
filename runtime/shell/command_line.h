#pragma once

// The runtime's command line: --autostart, --prepare, --relaunched, --instance N, --help.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t MAX_INSTANCE = 8;

struct CommandLine {
    bool autostart = false;            // start without asking once the game code is ready
    bool prepare = false;              // prepare the game code and end
    bool relaunched = false;           // started by a previous process of the same game
    uint32_t instance = 0;             // 0 to 8
    bool help = false;                 // print the options and end
    std::vector<std::string> problems; // refused options, each one line naming it and its form
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The options, one per line, for --help.
std::string commandLineHelp(const char* program);

// The process's command line, set once at start-up; later calls of the setter are ignored.
void setCommandLine(const CommandLine& line);
const CommandLine& commandLine();

// The instance number from --instance N, 0 when the option is absent.
uint32_t instanceNumber();

// " [N]" for instances from 1, else empty: the window title's suffix.
std::string instanceTitleSuffix(uint32_t instance);
// "-N" for instances from 2, else empty: the suffix of the log name.
std::string instanceFileSuffix(uint32_t instance);
// "hdd", or "hddN" for instances from 2: the hard-disk folder beside the program.
std::string hardDiskFolderName(uint32_t instance);
