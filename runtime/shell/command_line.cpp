#include "runtime/shell/command_line.h"

#include <charconv>
#include <cstring>
#include <mutex>

namespace {

CommandLine& processLine() {
    static CommandLine line;
    return line;
}

std::once_flag g_set_once;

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
        const std::string option = argv[i] ? argv[i] : "";
        if (option == "--autostart") {
            line.autostart = true;
        } else if (option == "--prepare") {
            line.prepare = true;
        } else if (option == "--relaunched") {
            line.relaunched = true;
        } else if (option == "--instance") {
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (parseInstance(value, line.instance)) {
                ++i;
            } else {
                line.problems.push_back("--instance needs a number from 0 to 8");
                if (value && std::strncmp(value, "--", 2) != 0) {
                    ++i;
                }
            }
        } else if (option.rfind("--instance=", 0) == 0) {
            if (!parseInstance(option.c_str() + 11, line.instance)) {
                line.problems.push_back("--instance needs a number from 0 to 8");
            }
        } else {
            std::string problem = "unknown option ";
            problem += option;
            line.problems.push_back(problem);
        }
    }
    return line;
}

void setCommandLine(const CommandLine& line) {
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

std::string instanceFileSuffix(uint32_t instance) {
    return instance >= 2 ? std::string("-").append(std::to_string(instance)) : std::string();
}

std::string hardDiskFolderName(uint32_t instance) {
    return instance >= 2 ? "hdd" + std::to_string(instance) : std::string("hdd");
}
