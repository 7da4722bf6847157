/*
 * Wraps the dynamic loader: libraries are opened, searched and closed through an opaque handle,
 * and an address is traced back to its module and symbol.
 */
#include "host/dynlib/dynlib.h"

#include <cstring>
#include <dlfcn.h>

namespace host::dynlib {

void* Open(const std::string& path, std::string* error) {
    // Clears any older error, so the text read below belongs to this dlopen.
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char* text = dlerror();
        *error = text ? text : "unknown loader error";
    }
    return library;
}

void* Symbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

void Close(void* library) {
    if (library) {
        dlclose(library);
    }
}

bool Describe(const void* address, AddressInfo& info) {
    Dl_info found{};
    if (dladdr(address, &found) == 0 || !found.dli_fname) {
        return false;
    }
    const char* slash = std::strrchr(found.dli_fname, '/');
    info.module = slash ? slash + 1 : found.dli_fname;
    info.module_base = reinterpret_cast<uintptr_t>(found.dli_fbase);
    // A module can be known without a symbol near the address; the name is then empty and the
    // symbol address 0.
    info.symbol = found.dli_sname ? found.dli_sname : "";
    info.symbol_address = reinterpret_cast<uintptr_t>(found.dli_saddr);
    return true;
}

} // namespace host::dynlib
