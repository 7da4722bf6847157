#pragma once

// Moving files within one file system for a self-replacing install: a move that sets a file aside
// never replaces what is already there, and a move that puts a new file in place is durable
// before it is reported done. Errors are errno values; 0 is success.

#include <string>

namespace host::file_move {

// Renames `from` to `to` only when `to` does not exist (EEXIST otherwise); the check and the move
// are one step (renameat2 with RENAME_NOREPLACE).
int MoveNoReplace(const std::string& from, const std::string& to);

// Flushes the data of `from`, renames it over `to` and flushes the folder of `to`.
int MoveReplaceSynced(const std::string& from, const std::string& to);

// The system's text for an errno value.
std::string ErrorText(int error);

} // namespace host::file_move
