/*
 * Reads environment variables by prefix and finds the program's folder. The lookups hand out
 * getenv's own pointer, so callers must not free it.
 */
#include "runtime/shell/env.h"

#include <cstdlib>
#include <string>

#include "host/sysinfo/sysinfo.h"
#include "runtime/training/edition_info.h"

const char* envValue(const char* name) {
    const std::string variable = std::string(editionInfo().tag) + "_" + name;
    return std::getenv(variable.c_str());
}

const char* switchValue(const char* name) {
    return std::getenv((std::string("XBE_") + name).c_str());
}

const char* launcherValue(const char* name) {
    return std::getenv((std::string("BRUX_") + name).c_str());
}

const char* variableValue(const char* name) {
    return std::getenv(name);
}

const std::filesystem::path& exeFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path program = host::sysinfo::ExecutablePath();
        // Fixed by the first call: without a program path, the current directory of that moment
        // stays the answer.
        return program.empty() ? std::filesystem::current_path() : program.parent_path();
    }();
    return folder;
}
