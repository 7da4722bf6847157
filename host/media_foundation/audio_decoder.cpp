/*
 * Forwards decoding and error texts to a media module that is loaded with dlopen on first need.
 * Each public call except ErrorCodeHex goes through Module(), which runs the load once and keeps
 * either the function table or the reason it failed. A failure is kept too, so later calls report
 * it without trying again.
 */
#include "host/media_foundation/audio_decoder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "host/media_foundation/media_module.h"

namespace host::media_foundation {
namespace {

struct Loaded {
    const MediaModule* module = nullptr;
    std::string problem;
};

// The folder of the running program, where the build and the install both put the module.
std::string ProgramFolder() {
    std::string path(4096, '\0');
    // readlink writes no terminator and returns the length, which is why the string is cut to it
    // afterwards.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Loaded Load() {
    Loaded loaded;
    const std::string folder = ProgramFolder();
    void* handle = nullptr;
    if (!folder.empty()) {
        // RTLD_NOW makes unresolved symbols fail here, where the problem can be reported, not in
        // the middle of a decode.
        handle = dlopen((folder + "/" + MEDIA_MODULE_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        // Not beside the program: the loader's own search (LD_LIBRARY_PATH, the system folders).
        handle = dlopen(MEDIA_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        // dlerror describes the latest failure, so the text comes from the second search, not from
        // the attempt beside the program.
        const char* why = dlerror();
        loaded.problem = why ? why : MEDIA_MODULE_FILE;
        return loaded;
    }
    using Entry = const MediaModule* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, MEDIA_MODULE_SYMBOL));
    const MediaModule* module = entry ? entry() : nullptr;
    // The version is checked before any function pointer in the table is used, since another
    // version may lay it out differently.
    if (!module || module->version != MEDIA_MODULE_VERSION) {
        loaded.problem = std::string(MEDIA_MODULE_FILE) + " is not this program's media module";
        return loaded;
    }
    // The handle is never closed, which keeps the table and its functions mapped.
    loaded.module = module;
    return loaded;
}

// Loaded once, on the first decode of the process, from whichever thread asks first.
const Loaded& Module() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    return loaded;
}

} // namespace

DecodeResult DecodeAudioFile(const std::string& path, const AudioSink& sink,
                             const std::atomic<bool>* cancel) {
    const Loaded& loaded = Module();
    if (!loaded.module) {
        return {DecodeStatus::Unavailable, 0};
    }
    return loaded.module->decode(path, sink, cancel);
}

std::string UnavailableReason() {
    return Module().problem;
}

std::string ErrorCodeHex(int error_code) {
    char text[16];
    // The cast keeps the bit pattern: -2 gives fffffffe.
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(error_code));
    return text;
}

std::string ErrorText(int error_code) {
    const Loaded& loaded = Module();
    return loaded.module ? loaded.module->errorText(error_code)
                         : "error " + std::to_string(error_code);
}

} // namespace host::media_foundation
