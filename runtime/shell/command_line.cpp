/*
 * Parses the arguments into a CommandLine and keeps one copy for the whole process. Refused
 * options are gathered in `problems` while parsing goes on, so one run can report them together.
 * Start-up code passes the result to setCommandLine; until then the accessors see the defaults.
 */
#include "runtime/shell/command_line.h"

#include <charconv>
#include <cstring>
#include <mutex>

namespace {

// The local static is built on first use, so it is ready even for callers that run during static
// initialisation.
CommandLine& processLine() {
    static CommandLine line;
    return line;
}

std::once_flag g_set_once;

constexpr const char* INSTANCE_FORM = "--instance N, with N a number from 0 to 8";
constexpr const char* OPTIONS = "--autostart, --prepare, --relaunched, --instance N and --help";

std::string badInstance(const char* value) {
    return std::string("--instance ") + value + " is refused: " + INSTANCE_FORM;
}

// The whole text must be a number in range: "8" passes, while "9", "3x", "-1" and "" are refused.
// On refusal `instance` keeps its value, so an earlier valid option still holds.
bool parseInstance(const char* text, uint32_t& instance) {
    if (!text) {
        return false;
    }
    const char* end = text + std::strlen(text);
    uint32_t value = 0;
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || end == text || value > MAX_INSTANCE) {
        return false;
    }
    instance = value;
    return true;
}

} // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty string and is reported as an unknown option.
        const std::string option = argv[i] ? argv[i] : "";
        if (option == "--autostart") {
            line.autostart = true;
        } else if (option == "--prepare") {
            line.prepare = true;
        } else if (option == "--relaunched") {
            line.relaunched = true;
        } else if (option == "--instance") {
            // What follows decides how much is consumed. In "--instance abc" the bad value is
            // skipped, so it is not reported again as an unknown option. In "--instance --prepare"
            // the next word is left for the loop, and --prepare still takes effect.
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (parseInstance(value, line.instance)) {
                ++i;
            } else if (value && std::strncmp(value, "--", 2) != 0) {
                line.problems.push_back(badInstance(value));
                ++i;
            } else {
                line.problems.push_back(std::string("--instance needs its number: ") +
                                        INSTANCE_FORM);
            }
        } else if (option.rfind("--instance=", 0) == 0) {
            // 11 is the length of "--instance=", so the pointer starts at the value, which may be
            // empty and is then refused.
            if (!parseInstance(option.c_str() + 11, line.instance)) {
                line.problems.push_back(badInstance(option.c_str() + 11));
            }
        } else if (option == "--help" || option == "-h") {
            line.help = true;
        } else {
            line.problems.push_back("unknown option " + option + ": the options are " + OPTIONS);
        }
    }
    return line;
}

std::string commandLineHelp(const char* program) {
    std::string text = "Usage: ";
    text += program;
    text += " [--autostart] [--prepare] [--relaunched] [--instance N]\n"
            "  --autostart    start the game without asking once the game code is ready\n"
            "  --prepare      prepare the game code and end\n"
            "  --relaunched   started by a previous process of this game: append to its log\n"
            "  --instance N   N from 0 to 8: from 1 the window title shows [N], from 2 the log\n"
            "                 and the hard-disk folder take N as a suffix\n"
            "  --help         print these options and end\n";
    return text;
}

void setCommandLine(const CommandLine& line) {
    // Readers do not go through the once flag, so this has to run before other threads read the
    // command line.
    std::call_once(g_set_once, [&] { processLine() = line; });
}

const CommandLine& commandLine() {
    return processLine();
}

uint32_t instanceNumber() {
    return processLine().instance;
}

std::string instanceTitleSuffix(uint32_t instance) {
    return instance >= 1 ? std::string(" [").append(std::to_string(instance)).append("]")
                         : std::string();
}

// Instances 0 and 1 both get no suffix and so share one log name, as they share the "hdd" folder;
// the title suffix already tells them apart.
std::string instanceFileSuffix(uint32_t instance) {
    return instance >= 2 ? std::string("-").append(std::to_string(instance)) : std::string();
}

std::string hardDiskFolderName(uint32_t instance) {
    return instance >= 2 ? "hdd" + std::to_string(instance) : std::string("hdd");
}
