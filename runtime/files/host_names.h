#pragma once

// Host folders hold the guest's files, but host names differ in case where guest names do not: a
// guest component is found as the exact host name when one exists, else as the first entry of
// the folder that is equal without regard to case.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The entry of `folder` named `name` without regard to case; false when there is none. The names
// of a folder are cached; a cached name is checked to exist, and a miss is confirmed by a scan.
// `is_folder`, when not null, tells whether the entry found is a folder.
bool FindHostName(const std::filesystem::path& folder, std::string_view name,
                  std::filesystem::path& found, bool* is_folder = nullptr);
// The same by a scan of the folder.
bool FindHostNameUncached(const std::filesystem::path& folder, std::string_view name,
                          std::filesystem::path& found);

// The host path of `parts` below `root`. Every folder on the way must exist; the last part may
// be missing (then it keeps its guest spelling and `exists` is false). False when a folder on
// the way is missing. `is_folder`, when not null, tells whether the last part is a folder.
bool HostPathOf(const std::filesystem::path& root, const std::vector<std::string>& parts,
                std::filesystem::path& out, bool& exists, bool* is_folder = nullptr);

// The same from the cached names alone, without asking the host: false unless every part is a
// name seen by an earlier lookup, one entry without regard to case. The answer may be stale, so
// the caller confirms it, as opening the file does, and else asks HostPathOf.
bool CachedHostPathOf(const std::filesystem::path& root, const std::vector<std::string>& parts,
                      std::filesystem::path& out, bool& is_folder);

} // namespace files
