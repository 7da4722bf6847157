/*
 * Writes one capture's text log and its BMP pictures. Open makes the log and clears the
 * per-capture records, Line appends to it while it is open, and Close ends it and arms the
 * pictures that come after. An open m_text is what marks a capture as running. m_folder outlives
 * Close, so WriteBmp can still place later pictures there.
 */
#include "runtime/gpu/renderer/frame_capture.h"

#include <algorithm>
#include <cstdarg>

#include "runtime/gpu/capture_flags.h"

namespace gpu {

bool FrameCapture::Open(const std::filesystem::path& folder) {
    // The other members change only once the file is open, so a failed Open keeps the previous
    // folder and records.
    m_text = std::fopen((folder / "frame.txt").c_str(), "wb");
    if (m_text == nullptr) {
        return false;
    }
    m_folder = folder;
    m_event_number = 0;
    m_last_target = 0;
    m_textures.clear();
    m_shaders.clear();
    return true;
}

void FrameCapture::Close(uint32_t pictures) {
    // Needs an open file, as fclose does not accept null; Release has its own check.
    std::fclose(m_text);
    m_text = nullptr;
    m_to_dump.clear();
    m_pictures_to_follow = pictures;
    m_window_picture_pending = true;
}

void FrameCapture::Release() {
    m_to_dump.clear();
    if (m_text != nullptr) {
        std::fclose(m_text);
        m_text = nullptr;
    }
}

void FrameCapture::Line(const char* format, ...) {
    if (m_text == nullptr) {
        return;
    }
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would need, not what it stored: a result of 5000
    // is cut to the 4095 characters held in the buffer, and a negative one writes nothing.
    const size_t length = std::min<size_t>(n < 0 ? 0 : static_cast<size_t>(n), sizeof buffer - 1);
    // The file is binary: every line end is written as CR LF.
    size_t from = 0;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == '\n') {
            std::fwrite(buffer + from, 1, i - from, m_text);
            std::fwrite("\r\n", 1, 2, m_text);
            from = i + 1;
        }
    }
    std::fwrite(buffer + from, 1, length - from, m_text);
}

void FrameCapture::WriteBmp(const std::string& name, uint32_t width, uint32_t height,
                            const std::vector<uint32_t>& pixels) const {
    // Multiplied in 64 bits, so a large size cannot wrap round to a matching pixel count.
    if (pixels.size() != uint64_t{width} * height || m_folder.empty()) {
        return;
    }
    std::FILE* file = std::fopen((m_folder / (name + ".bmp")).c_str(), "wb");
    if (file == nullptr) {
        return; // skipped without a message
    }
    uint8_t header[54];
    BmpHeader(width, height, header);
    std::fwrite(header, 1, sizeof header, file);
    std::fwrite(pixels.data(), 4, pixels.size(), file);
    std::fclose(file);
}

bool FrameCapture::TakeWindowPicture() {
    const bool pending = m_window_picture_pending;
    m_window_picture_pending = false;
    return pending;
}

} // namespace gpu
