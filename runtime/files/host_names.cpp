#include "runtime/files/host_names.h"

#include <mutex>
#include <unordered_map>

#include "runtime/files/disc_image.h"

namespace files {
namespace {

constexpr size_t MAX_CACHED_FOLDERS = 256;

// The upper-case names of a folder's entries, kept while the folder's write time stays the
// same (adding, removing or renaming an entry changes it).
struct FolderNames {
    std::filesystem::file_time_type written;
    std::unordered_map<std::string, std::filesystem::path> entries;
};

std::mutex g_cache_lock;
std::unordered_map<std::string, FolderNames> g_cache;

} // namespace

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
    const auto written = std::filesystem::last_write_time(folder, error);
    if (error) {
        return false;
    }
    std::lock_guard guard(g_cache_lock);
    FolderNames& names = g_cache[folder.string()];
    if (names.entries.empty() || names.written != written) {
        if (g_cache.size() > MAX_CACHED_FOLDERS) {
            g_cache.clear();
            return FindHostNameUncached(folder, name, found);
        }
        names.written = written;
        names.entries.clear();
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            names.entries.emplace(UpperAscii(it->path().filename().string()), it->path());
        }
    }
    // File times are coarse: a folder changed within one tick keeps its time. So a hit must
    // still exist, and a miss is confirmed by a scan, which renews the names.
    const auto hit = names.entries.find(UpperAscii(name));
    if (hit != names.entries.end() && std::filesystem::symlink_status(hit->second, error).type() !=
                                          std::filesystem::file_type::not_found) {
        found = hit->second;
        return true;
    }
    if (!FindHostNameUncached(folder, name, found)) {
        return false;
    }
    names.entries.clear(); // stale: renewed at the next lookup
    return true;
}

bool FindHostNameUncached(const std::filesystem::path& folder, std::string_view name,
                          std::filesystem::path& found) {
    const std::string upper = UpperAscii(name);
    std::error_code error;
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
