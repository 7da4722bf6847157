#pragma once

// Generated shaders compiled once per key. The blob cache maps the content hash of (profile,
// entry point, HLSL text) to the compiled shader, so identical texts from different keys share
// one blob; the shader cache maps vertex and pixel shader keys to blob-cache keys. Both keep
// failures as null entries and never retry them: a text that does not compile costs one error
// log. Lookups trust the 64-bit hash alone. Render thread only; no locks.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/gpu/draw_shaders.h"
#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

struct DeviceState;
struct VertexInput;

inline constexpr uint64_t PIXEL_KEY_SPACE = 0x9E3779B97F4A7C15; // keeps pixel keys off vertex keys
inline constexpr uint64_t PRETRANSFORMED_KEY_BITS = 0x5A5A;
inline constexpr uint64_t UNSTRETCH_KEY_BITS = 0xC3C30000;
inline constexpr uint32_t UNSTRETCH_MAX_VERTICES = 6;

class ShaderCache {
public:
    // Returns the compiled blob or null, and writes the blob-cache key. A failure is logged at
    // the error level with the profile and the compiler's message, then the whole text, as
    // consecutive log lines so that nothing is cut.
    ShaderBlobPtr CompileHlsl(const std::string& text, const char* entry, const char* profile,
                              uint64_t& out_key);

    // Fills programmable, unstretch, notPretransformed, fixedFunctionKey, vsKey, vsBlobKey and
    // vs. count: the draw's vertex or index count. Writes the program hash into the current
    // vertex shader object the first time it is used.
    void SelectVertexShader(const DeviceState& state, const VertexInput& input, uint32_t count,
                            DrawShaders& shaders);

    // Fills psKeyHash, psBlobKey and ps; runs after SelectVertexShader (it reads unstretch).
    void SelectPixelShader(const DeviceState& state, const VertexInput& input,
                           const std::array<StageTexture, 4>& stage_textures, DrawShaders& shaders);

    uint64_t CompileCount() const { return m_compile_count; }
    uint64_t CompileNanoseconds() const { return m_compile_ns; }
    size_t BlobCount() const { return m_blobs.size(); }
    size_t ShaderCount() const { return m_shaders.size(); }

private:
    // The blob of a shader-cache key, or nothing on a miss.
    bool Lookup(uint64_t key, uint64_t& blob_key, ShaderBlobPtr& blob) const;

    std::unordered_map<uint64_t, ShaderBlobPtr> m_blobs;
    std::unordered_map<uint64_t, uint64_t> m_shaders;
    uint64_t m_compile_count = 0;
    uint64_t m_compile_ns = 0;
};

// Logs `text` at `level` as consecutive lines of at most LOG_MAX_TEXT_CHARS characters, cut
// after a line end where one falls inside the limit.
void LogLongText(int level, const std::string& text);

} // namespace gpu
