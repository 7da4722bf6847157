#pragma once

// The Vulkan loader unloads the driver and its layers when the last instance goes, before the
// leak checker runs at exit; their one-time allocations then show as leaks in an unknown module
// that no suppression can name. Under AddressSanitizer every library loaded at that point is
// kept loaded, so tests/sanitizers/lsan.supp matches them by library. Nothing in other builds.

#if defined(__SANITIZE_ADDRESS__)
#define BRUX_KEEP_LIBRARIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRUX_KEEP_LIBRARIES 1
#endif
#endif

#if BRUX_KEEP_LIBRARIES
#include <dlfcn.h>
#include <link.h>
#endif

namespace host::d3d12 {

inline void KeepDriverLibrariesLoaded() {
#if BRUX_KEEP_LIBRARIES
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                // RTLD_NOLOAD takes another reference on a loaded library; RTLD_NODELETE keeps
                // it mapped until the process ends.
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
#endif
}

} // namespace host::d3d12
