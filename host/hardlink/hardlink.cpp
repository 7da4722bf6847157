/*
 * Wraps link(2), turning errno into text for the caller on failure and leaving `error` untouched
 * on success.
 */
#include "host/hardlink/hardlink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace host::hardlink {

bool Link(const std::string& existing, const std::string& new_path, std::string* error) {
    if (link(existing.c_str(), new_path.c_str()) == 0) {
        return true;
    }
    if (error) {
        *error = std::strerror(errno);
    }
    return false;
}

} // namespace host::hardlink
