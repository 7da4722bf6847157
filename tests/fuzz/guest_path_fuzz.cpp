// Guest paths: drive letters, links onto links, "." and "..", devices. The input is a path, or
// a link, a target and a path separated by NUL bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/guest_path.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    files::ResetLinks();
    files::CreateLink("\\??\\T:", "\\Device\\Harddisk0\\Partition1\\TDATA\\54510001");
    files::CreateLink("\\??\\CACHE", "\\??\\T:\\cache");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = input.find('\0'); at != std::string_view::npos && parts.size() < 2;
         at = input.find('\0', start)) {
        parts.push_back(input.substr(start, at - start));
        start = at + 1;
    }
    const std::string_view path = input.substr(start);
    const bool linked = parts.size() == 2 && !parts[0].empty();
    if (linked) {
        files::CreateLink(parts[0], parts[1]);
    }
    files::ResolvedPath resolved;
    std::string why;
    if (files::ResolveGuestPath(path, resolved, &why)) {
        (void)files::DeviceFolder(resolved.partition);
    }
    if (linked) {
        files::DeleteLink(parts[0]);
    }
    return 0;
}
