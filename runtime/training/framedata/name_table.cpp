/*
 * Finds a side's character name in guest memory by going from its index word to a table entry and
 * on to the text, giving null for an index or text address that fails its check.
 */
#include "runtime/training/framedata/name_table.h"

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/memory.h"

namespace framedata {

const char* ReadTableName(const NameTable& table, int port, std::string& out) {
    if (port < 0 || port > 1) {
        return nullptr;
    }
    const uint32_t index = guest::ReadOr<uint32_t>(table.indexWords[port]);
    if (index > table.lastIndex) {
        return nullptr;
    }
    const uint32_t text = guest::ReadOr<uint32_t>(table.base + table.entryBytes * index);
    if (text == 0 || !memory::IsCommitted(text)) {
        return nullptr;
    }
    out = kernel::ReadGuestString(text, table.nameChars - 1);
    return out.c_str();
}

const char* ReadTableName(const NameTable& table, int port) {
    // Both ports share this string, so copy one name before reading the other.
    static std::string name;
    return ReadTableName(table, port, name);
}

} // namespace framedata
