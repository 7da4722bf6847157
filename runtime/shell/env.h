#pragma once

// The environment, read only here: the edition-prefixed variables, the runtime's switches, the
// launcher's variables; and the program's own folder.

#include <filesystem>

// The value of the variable named by the edition tag, "_" and `name` (edition A: "NET_BIND" reads
// TQB_NET_BIND), or null when it is unset; an empty value counts as set.
const char* envValue(const char* name);

// The value of the runtime's own switch "XBE_" + `name` (tracing, dumps and test hooks, named
// alike in every edition), or null when it is unset.
const char* switchValue(const char* name);

// The value of the launcher's variable "BRUX_" + `name` (what the launcher hands the runtime it
// starts, and the test switches named alike), or null when it is unset.
const char* launcherValue(const char* name);

// The value of the variable named `name` in full, for the few no prefix above names.
const char* variableValue(const char* name);

// The folder of the running program.
const std::filesystem::path& exeFolder();
