#pragma once

namespace jukebox {

// Registers the compiled-in catalogue and soundtrack descriptors (a static library's
// resources are not registered on their own). Cheap after the first call.
void ensureResources();

} // namespace jukebox
