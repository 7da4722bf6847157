#pragma once

// Hard links: a second name for an existing file on the same file system (link(2)). Qt's
// QFile::link makes a symbolic link instead, which a moved or deleted source would break.

#include <string>

namespace host::hardlink {

// Makes `new_path` a hard link to `existing`; false with the system's reason in `error` when
// the link cannot be made (for example across file systems, or when `new_path` exists).
bool Link(const std::string& existing, const std::string& new_path, std::string* error = nullptr);

} // namespace host::hardlink
