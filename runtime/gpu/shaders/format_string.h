#pragma once

// printf-style text for the shader generators: at most 1023 characters.

#include <string>

namespace gpu {

inline constexpr size_t FORMAT_BUFFER_BYTES = 1024;

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace gpu
