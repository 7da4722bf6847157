#pragma once

// Plays a short WAV sound from memory without waiting for it, through SDL2's audio device.

#include <cstddef>

namespace host::chime {

// Starts the sound; a sound still playing is cut off. The bytes are copied, so the caller may
// free them at once. False when the bytes are no WAV or no audio device can be opened.
bool PlayWav(const void* data, std::size_t size);

} // namespace host::chime
