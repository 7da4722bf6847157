#pragma once

// Shared libraries loaded at run time, and what a code address belongs to.

#include <cstdint>
#include <string>

namespace host::dynlib {

// Loads a library with every symbol bound now; its undefined symbols resolve against the
// program's exports. Null with the loader's text in `error` on failure.
void* Open(const std::string& path, std::string* error);
// The address of an exported symbol, or null.
void* Symbol(void* library, const char* name);
void Close(void* library);

struct AddressInfo {
    std::string module; // file name of the module, without folders
    uintptr_t module_base = 0;
    std::string symbol; // nearest exported symbol, may be empty
    uintptr_t symbol_address = 0;
};
// The module and nearest symbol of a code address; false when no module holds it.
bool Describe(const void* address, AddressInfo& info);

} // namespace host::dynlib
