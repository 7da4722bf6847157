#pragma once

// The raw bytes of the XBE section named `name` (compared as a C string over at most 16
// characters); empty when there is none or it does not lie within `xbe`. Every offset is
// computed in 64 bits, so a crafted header never reads outside the bytes.

#include <QByteArray>

QByteArray findXbeSection(const QByteArray& xbe, const char* name);
