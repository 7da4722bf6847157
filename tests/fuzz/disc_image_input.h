#pragma once

// The disc image a disc fuzz target reads: the volume descriptor lies 64 KiB into a disc, so the
// input starts there (64 KiB of zeros go before it), and its first byte gives the least size of
// the file in MiB (a sparse tail), so that small inputs can name large tables and files.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz {

inline constexpr uint64_t DISC_INPUT_AT = 0x10000;

// Writes the image file for one input; its path, or empty when the file cannot be written.
inline std::string WriteDiscImage(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/brux-fuzz-disc-" +
               std::to_string(getpid()) + ".iso";
    }();
    if (size == 0) {
        return {};
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return {};
    }
    const uint64_t least = uint64_t{data[0]} << 20;
    const uint64_t end = DISC_INPUT_AT + size - 1;
    bool written = pwrite(fd, data + 1, size - 1, DISC_INPUT_AT) == static_cast<ssize_t>(size - 1);
    written = written && ftruncate(fd, static_cast<off_t>(end > least ? end : least)) == 0;
    close(fd);
    return written ? path : std::string();
}

} // namespace fuzz
