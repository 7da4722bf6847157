/*
 * Chooses the vertex and pixel shader of a draw. Each selection condenses device state into a
 * 64-bit key, looks that up, and generates and compiles HLSL only on a miss. A hit goes from
 * shader key to blob key to blob, so two keys whose texts agree end at the same blob. The vertex
 * selection also decides unstretch, which becomes part of the pixel key.
 */
#include "runtime/gpu/shader_cache.h"

#include <chrono>
#include <cstring>

#include "host/hlsl_compiler/hlsl_compiler.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_keys.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/fixed_function_vertex.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "runtime/gpu/shaders/unstretch.h"
#include "runtime/gpu/shaders/vertex_program.h"
#include "runtime/gpu/vertex_input.h"
#include "runtime/shell/log.h"

namespace gpu {
namespace {

constexpr uint32_t RS_POINT_SPRITES = 118;
constexpr uint32_t RS_DEPTH_TEST = 143;
constexpr uint8_t TOPOLOGY_POINTS = 0;

} // namespace

void LogLongText(int level, const std::string& text) {
    size_t at = 0;
    size_t size = text.size();
    if (size > 0 && text[size - 1] == '\n') {
        --size; // the log ends every line itself
    }
    while (at < size) {
        size_t end = size;
        size_t next = size;
        // Only a remainder above the limit is split; a shorter one goes out in one call, inner
        // line ends included. With a limit of 10, 25 characters without a line end become pieces
        // of 10, 10 and 5.
        if (size - at > LOG_MAX_TEXT_CHARS) {
            end = next = at + LOG_MAX_TEXT_CHARS;
            // The search includes position end itself, so a line of exactly the limit stays whole
            // and its line end is dropped. It can also reach back into text already logged; the
            // check against at rejects such a hit, which would move the loop backwards.
            const size_t line_end = text.rfind('\n', end);
            if (line_end != std::string::npos && line_end > at) {
                end = line_end;
                next = line_end + 1;
            }
        }
        logMessage(level, "%.*s", static_cast<int>(end - at), text.data() + at);
        at = next;
    }
}

ShaderBlobPtr ShaderCache::CompileHlsl(const std::string& text, const char* entry,
                                       const char* profile, uint64_t& out_key) {
    // Each hash seeds the next, so the same text under another profile or entry point gets another
    // key.
    const uint64_t profile_hash = HashBytes(profile, std::strlen(profile), PIXEL_KEY_SEED);
    const uint64_t entry_hash = HashBytes(entry, std::strlen(entry), profile_hash);
    const uint64_t key = HashBytes(text.data(), text.size(), entry_hash);
    // Written before the lookup, so the caller can record the key on a hit, after a compile and
    // after a failure alike.
    out_key = key;
    if (const auto found = m_blobs.find(key); found != m_blobs.end()) {
        return found->second;
    }
    const auto start = std::chrono::steady_clock::now();
    host::hlsl_compiler::Result result = host::hlsl_compiler::Compile(text, entry, profile);
    m_compile_ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    ++m_compile_count;
    ShaderBlobPtr blob;
    if (result.ok) {
        auto made = std::make_shared<ShaderBlob>();
        made->code = std::move(result.spirv);
        blob = std::move(made);
    } else {
        std::string message = result.message;
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        LogLongText(3, std::string("d3d12: ") + profile +
                           " compile failed: " + (message.empty() ? std::string("?") : message));
        LogLongText(3, text);
    }
    // On failure blob is still null here, and that null is what later calls find.
    m_blobs.emplace(key, blob);
    return blob;
}

bool ShaderCache::Lookup(uint64_t key, uint64_t& blob_key, ShaderBlobPtr& blob) const {
    const auto found = m_shaders.find(key);
    if (found == m_shaders.end()) {
        return false;
    }
    blob_key = found->second;
    const auto entry = m_blobs.find(blob_key);
    // A known shader key returns true even when its blob is null; callers must test the blob, not
    // the result.
    blob = entry != m_blobs.end() ? entry->second : nullptr;
    return true;
}

void ShaderCache::SelectVertexShader(const DeviceState& state, const VertexInput& input,
                                     uint32_t count, DrawShaders& shaders) {
    VertexShader* program = state.vertexShader.get();
    shaders.programmable =
        (state.vertexShaderHandle & 1) != 0 && program != nullptr && !program->program.empty();
    shaders.unstretch = count <= UNSTRETCH_MAX_VERTICES && input.topology != TOPOLOGY_POINTS &&
                        state.renderStates[RS_DEPTH_TEST] == 0;
    shaders.notPretransformed = !input.pretransformed;

    uint64_t h = 0;
    if (shaders.programmable) {
        if (program->programHash == 0) {
            // The lowest bit is forced on because 0 means not hashed yet; a hash of 0 would
            // otherwise be recomputed on every draw.
            program->programHash =
                HashBytes(program->program.data(), program->program.size() * sizeof(uint32_t),
                          PIXEL_KEY_SEED) |
                1;
        }
        h = program->programHash ^ input.attributeMask;
    } else {
        MakeFixedFunctionKey(shaders.fixedFunctionKey, state);
        // The handle is hashed separately because the fixed-function key holds only what was
        // derived from it.
        h = HashBytes(&state.vertexShaderHandle, sizeof state.vertexShaderHandle,
                      uint64_t(input.attributeMask) + 0x10000);
    }
    h = HashBytes(&input.conversions, sizeof input.conversions, h);
    if (shaders.programmable) {
        // The pretransformed flag is left out here because the program translation does not take
        // it; only the fixed-function text depends on it.
        shaders.vsKey = h ^ (shaders.unstretch ? UNSTRETCH_KEY_BITS : 0);
    } else {
        uint64_t seed = h;
        // The two constants occupy separate halves of the low 32 bits, so the four flag
        // combinations give four different seeds for the same h.
        seed ^= input.pretransformed ? PRETRANSFORMED_KEY_BITS : 0;
        seed ^= shaders.unstretch ? UNSTRETCH_KEY_BITS : 0;
        shaders.vsKey = HashBytes(&shaders.fixedFunctionKey, sizeof shaders.fixedFunctionKey, seed);
    }

    if (Lookup(shaders.vsKey, shaders.vsBlobKey, shaders.vs)) {
        return;
    }
    std::string text =
        shaders.programmable
            ? TranslateVertexProgram(program->program, input.attributeMask, input.conversions)
            : MakeFixedFunctionVertexShader(input.attributeMask, input.pretransformed,
                                            input.conversions, shaders.fixedFunctionKey);
    // Rewrites the finished text, which is why the flag has to be in vsKey: both variants start
    // from the same generated source.
    if (shaders.unstretch) {
        text = ApplyUnstretch(std::move(text));
    }
    shaders.vs = CompileHlsl(text, "main", "vs_5_0", shaders.vsBlobKey);
    m_shaders[shaders.vsKey] = shaders.vsBlobKey;
}

void ShaderCache::SelectPixelShader(const DeviceState& state, const VertexInput& input,
                                    const std::array<StageTexture, 4>& stage_textures,
                                    DrawShaders& shaders) {
    ShaderKey key;
    const bool point_sprites =
        input.topology == TOPOLOGY_POINTS && state.renderStates[RS_POINT_SPRITES] != 0;
    MakeShaderKey(key, state, stage_textures, point_sprites);
    key.unstretch = shaders.unstretch ? 1 : 0;
    // Hashes the raw bytes, padding included, so it depends on MakeShaderKey clearing the whole
    // struct first. The unstretch flag must be set before this point.
    shaders.psKeyHash = HashBytes(&key, sizeof key, PIXEL_KEY_SEED);
    const uint64_t cache_key = shaders.psKeyHash ^ PIXEL_KEY_SPACE;
    if (Lookup(cache_key, shaders.psBlobKey, shaders.ps)) {
        return;
    }
    shaders.ps = CompileHlsl(MakePixelShader(key), "main", "ps_5_0", shaders.psBlobKey);
    m_shaders[cache_key] = shaders.psBlobKey;
}

} // namespace gpu
