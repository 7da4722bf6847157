#include "runtime/files/host_names.h"

#include "runtime/files/disc_image.h"

namespace files {

bool FindHostName(const std::filesystem::path& folder, std::string_view name,
                  std::filesystem::path& found) {
    std::error_code error;
    const std::filesystem::path exact = folder / std::string(name);
    if (std::filesystem::symlink_status(exact, error).type() !=
            std::filesystem::file_type::not_found &&
        !error) {
        found = exact;
        return true;
    }
    const std::string upper = UpperAscii(name);
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (UpperAscii(it->path().filename().string()) == upper) {
            found = it->path();
            return true;
        }
    }
    return false;
}

bool HostPathOf(const std::filesystem::path& root, const std::vector<std::string>& parts,
                std::filesystem::path& out, bool& exists) {
    std::filesystem::path at = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::filesystem::path found;
        if (FindHostName(at, parts[i], found)) {
            at = found;
            continue;
        }
        if (i + 1 < parts.size()) {
            return false;
        }
        out = at / parts[i];
        exists = false;
        return true;
    }
    out = at;
    exists = true;
    return true;
}

} // namespace files
