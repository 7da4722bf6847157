#pragma once

// The state of a frame capture: frame.txt of the running capture (written in binary, lines end
// in CR LF) and its event numbers, the capture's folder, the targets, textures and shaders it has
// written, the textures it pictures at completion, and the pictures of the frames that follow.
// Render thread only.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/d3d12/resource.h"

namespace gpu {

class FrameCapture {
public:
    // A sampled texture pictured at completion, kept alive until then.
    struct Texture {
        host::d3d12::Ref<host::d3d12::Resource> resource;
        uint32_t viewFormat = 0, address = 0, width = 0, height = 0;
    };

    // Opens frame.txt in `folder` and starts a capture there; false when the file cannot be made.
    bool Open(const std::filesystem::path& folder);
    // Closes frame.txt; the next `pictures` frames' pictures and the window picture follow.
    void Close(uint32_t pictures);
    // At destruction: the kept textures and a running capture's file.
    void Release();

    bool Running() const { return m_text != nullptr; }
    std::FILE* Text() const { return m_text; }
    // Tests write a capture's lines into a file of their own (null: none).
    void SetText(std::FILE* text) { m_text = text; }
    // The next event number of the running capture, and the current one.
    uint32_t TakeEvent() { return m_event_number++; }
    uint32_t EventNumber() const { return m_event_number; }
    // Appends to frame.txt while capturing; every "\n" is written as CR LF.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The last capture's folder (empty before the first).
    const std::filesystem::path& Folder() const { return m_folder; }
    // Writes width x height pixels as <name>.bmp in the folder; nothing without one.
    void WriteBmp(const std::string& name, uint32_t width, uint32_t height,
                  const std::vector<uint32_t>& pixels) const;

    uint32_t PicturesToFollow() const { return m_pictures_to_follow; }
    void CountFollowingPicture() { --m_pictures_to_follow; }
    // True once after a capture completed.
    bool TakeWindowPicture();
    // The target pair the last event drew into.
    uint32_t LastTarget() const { return m_last_target; }
    void SetLastTarget(uint32_t target) { m_last_target = target; }
    // True the first time a texture or shader is named in the capture.
    bool NoteTexture(uint32_t data) { return m_textures.insert(data).second; }
    bool NoteShader(uint64_t hash) { return m_shaders.insert(hash).second; }
    bool HasShader(uint64_t hash) const { return m_shaders.contains(hash); }
    void KeepTexture(Texture texture) { m_to_dump.push_back(std::move(texture)); }
    const std::vector<Texture>& KeptTextures() const { return m_to_dump; }

private:
    std::FILE* m_text = nullptr;
    uint32_t m_event_number = 0;
    std::filesystem::path m_folder;
    uint32_t m_pictures_to_follow = 0;
    bool m_window_picture_pending = false;
    uint32_t m_last_target = 0;
    std::unordered_set<uint32_t> m_textures;
    std::unordered_set<uint64_t> m_shaders;
    std::vector<Texture> m_to_dump;
};

} // namespace gpu
