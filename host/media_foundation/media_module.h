#pragma once

// What the decoder module gives its loader: one table of functions, found by one symbol.

#include "host/media_foundation/audio_decoder.h"

namespace host::media_foundation {

inline constexpr int MEDIA_MODULE_VERSION = 1;
inline constexpr const char* MEDIA_MODULE_FILE = "libbrux_media_ffmpeg.so";
inline constexpr const char* MEDIA_MODULE_SYMBOL = "brux_media_module";

struct MediaModule {
    int version; // MEDIA_MODULE_VERSION of the module's build
    DecodeResult (*decode)(const std::string& path, const AudioSink& sink,
                           const std::atomic<bool>* cancel);
    std::string (*errorText)(int error_code);
};

} // namespace host::media_foundation

extern "C" const host::media_foundation::MediaModule* brux_media_module();
