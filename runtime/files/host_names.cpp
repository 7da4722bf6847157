#include "runtime/files/host_names.h"

#include <mutex>
#include <unordered_map>

#include "runtime/files/disc_image.h"

namespace files {
namespace {

constexpr size_t MAX_CACHED_FOLDERS = 256;

struct CachedName {
    std::filesystem::path path;
    bool folder = false;
    bool ambiguous = false; // more than one entry has this name without regard to case
};

// The upper-case names of a folder's entries, kept while the folder's write time stays the
// same (adding, removing or renaming an entry changes it).
struct FolderNames {
    std::filesystem::file_time_type written;
    std::unordered_map<std::string, CachedName> entries;
};

std::mutex g_cache_lock;
std::unordered_map<std::string, FolderNames> g_cache;

// Whether an entry whose own type is `type` is a folder (a link is followed).
bool IsFolder(std::filesystem::file_type type, const std::filesystem::path& path) {
    if (type == std::filesystem::file_type::symlink) {
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    }
    return type == std::filesystem::file_type::directory;
}

void Scan(const std::filesystem::path& folder, FolderNames& names) {
    std::error_code error;
    names.entries.clear();
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        CachedName entry{it->path(), it->is_directory(ignored), false};
        const auto [at, added] =
            names.entries.emplace(UpperAscii(it->path().filename().string()), entry);
        if (!added) {
            at->second.ambiguous = true;
        }
    }
}

} // namespace

bool FindHostName(const std::filesystem::path& folder, std::string_view name,
                  std::filesystem::path& found, bool* is_folder) {
    std::error_code error;
    const std::filesystem::path exact = folder / std::string(name);
    const auto exact_type = std::filesystem::symlink_status(exact, error).type();
    if (exact_type != std::filesystem::file_type::not_found && !error) {
        found = exact;
        if (is_folder) {
            *is_folder = IsFolder(exact_type, exact);
        }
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
        Scan(folder, names);
    }
    // File times are coarse: a folder changed within one tick keeps its time. So a hit must
    // still exist, and a miss is confirmed by a scan, which renews the names.
    const auto hit = names.entries.find(UpperAscii(name));
    if (hit != names.entries.end()) {
        const auto type = std::filesystem::symlink_status(hit->second.path, error).type();
        if (type != std::filesystem::file_type::not_found && !error) {
            found = hit->second.path;
            if (is_folder) {
                *is_folder = IsFolder(type, found);
            }
            return true;
        }
    }
    if (!FindHostNameUncached(folder, name, found)) {
        return false;
    }
    names.entries.clear(); // stale: renewed at the next lookup
    if (is_folder) {
        *is_folder = std::filesystem::is_directory(found, error);
    }
    return true;
}

bool CachedHostPathOf(const std::filesystem::path& root, const std::vector<std::string>& parts,
                      std::filesystem::path& out, bool& is_folder) {
    std::lock_guard guard(g_cache_lock);
    const std::filesystem::path* at = &root;
    is_folder = true;
    for (const std::string& part : parts) {
        if (!is_folder) {
            return false;
        }
        const auto names = g_cache.find(at->string());
        if (names == g_cache.end()) {
            return false;
        }
        const auto hit = names->second.entries.find(UpperAscii(part));
        // Where two entries differ only in case, the exact one wins: only a check can tell.
        if (hit == names->second.entries.end() || hit->second.ambiguous) {
            return false;
        }
        at = &hit->second.path;
        is_folder = hit->second.folder;
    }
    out = *at;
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
                std::filesystem::path& out, bool& exists, bool* is_folder) {
    std::filesystem::path at = root;
    bool folder = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::filesystem::path found;
        if (FindHostName(at, parts[i], found, &folder)) {
            at = found;
            continue;
        }
        if (i + 1 < parts.size()) {
            return false;
        }
        out = at / parts[i];
        exists = false;
        if (is_folder) {
            *is_folder = false;
        }
        return true;
    }
    if (parts.empty()) {
        std::error_code error;
        folder = std::filesystem::is_directory(root, error);
    }
    out = at;
    exists = true;
    if (is_folder) {
        *is_folder = folder;
    }
    return true;
}

} // namespace files
