/*
 * Looks a section up by name in an XBE's bytes and returns a deep copy, so the result outlives
 * `xbe`.
 */
#include "launcher/games/xbe_sections.h"

#include <cstdint>
#include <span>

#include "formats/xbe_header.h"

QByteArray findXbeSection(const QByteArray& xbe, const char* name) {
    const std::span<const uint8_t> found = formats::xbe::FindSection(
        {reinterpret_cast<const uint8_t*>(xbe.constData()), size_t(xbe.size())}, name);
    return QByteArray(reinterpret_cast<const char*>(found.data()), qsizetype(found.size()));
}
