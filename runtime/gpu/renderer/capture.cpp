// Frame capture: one frame's draws, clears and copies as lines of frame.txt, pictures of the
// targets it drew and the textures it sampled, the final and window pictures, the HLSL of its
// shaders, and pictures of the twenty frames that follow. Render thread only.

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include "runtime/gpu/capture_flags.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/shader_keys.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/fixed_function_vertex.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "runtime/gpu/shaders/unstretch.h"
#include "runtime/gpu/shaders/vertex_program.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t PICTURES_TO_FOLLOW = 20;
constexpr uint32_t DETAIL_VERTICES = 6; // small draws get their detail lines
// Vertices written for a small draw, unless CaptureAllVertices() asks for them all.
constexpr uint32_t LISTED_VERTICES = 4;
constexpr uint32_t RS_POINT_SPRITES = 118;
constexpr uint8_t TOPOLOGY_POINTS = 0;

// The attribute has the compiler check the arguments against the format. Results longer than 255
// characters are cut, which is ample for the short file names built here.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

} // namespace

// Does nothing while no frame.txt is open, so callers may log without checking first. A line may
// be built from several calls, as a line end is written only where the text has one.
void D3D12Backend::CaptureLine(const char* format, ...) {
    if (m_frame_text == nullptr) {
        return;
    }
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have, or a negative number on failure. A
    // text of 5000 characters is therefore cut to the 4095 that the buffer holds, and a failure
    // writes nothing.
    const size_t length = std::min<size_t>(n < 0 ? 0 : static_cast<size_t>(n), sizeof buffer - 1);
    // The file is binary: every line end is written as CR LF.
    size_t from = 0;
    // Text between line ends is written in runs: "a\nb" gives "a", then CR LF, and the "b" is left
    // for the write after the loop.
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == '\n') {
            std::fwrite(buffer + from, 1, i - from, m_frame_text);
            std::fwrite("\r\n", 1, 2, m_frame_text);
            from = i + 1;
        }
    }
    std::fwrite(buffer + from, 1, length - from, m_frame_text);
}

// Moves the capture on by one step per call. An open frame.txt is completed, otherwise one
// following picture is taken, otherwise a waiting request starts a capture. As starting and
// completing fall in successive calls, frame.txt covers what is recorded between the two.
void D3D12Backend::CaptureStep(const SurfaceRef& front) {
    if (m_frame_text != nullptr) {
        CompleteCapture(front);
        return;
    }
    if (m_capture.picturesToFollow > 0) {
        if (front.header != 0) {
            TargetCache::Lookup l = LookUpTarget(front, TARGET_COLOUR);
            if (l.entry && l.sameSize) {
                m_target_cache.MarkUsed(l.address, m_frames.FrameIndex());
                // The counter runs down from 20 to 1 while the names run up, from next_00 to
                // next_19.
                CaptureTarget(*l.entry,
                              Format("next_%02u", PICTURES_TO_FOLLOW - m_capture.picturesToFollow));
            }
        }
        // Counts down even when there was no usable front target, so a number can be absent from
        // the series but the series still ends.
        --m_capture.picturesToFollow;
        return; // a request waits meanwhile
    }
    if (TakeCaptureRequest()) {
        StartCapture();
    }
}

void D3D12Backend::StartCapture() {
    // Taking the number resets it to 0, so it labels one capture only.
    const uint32_t match_frame = captureFrameNumber.exchange(0);
    const std::filesystem::path& root = gpu::CaptureFolder();
    if (root.empty()) {
        LOG_FIRST_FEW(1, 4,
                      "capture: captures are off; set XBE_CAPTURE_DIR to the folder they go to");
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    const int length =
        std::snprintf(name, sizeof name, "%02u%02u%02u", static_cast<unsigned>(local.tm_hour),
                      static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
    // The time alone names the folder unless a frame number was given: 14:05:09 with frame 312
    // gives 140509_frame312.
    if (match_frame != 0 && length > 0) {
        std::snprintf(name + length, sizeof name - length, "_frame%u", match_frame);
    }
    std::error_code error;
    // An absolute root replaces exeFolder() in the join, while a relative one is placed under it.
    // weakly_canonical accepts a path whose last parts do not exist yet; if it fails, the joined
    // path is used as it is.
    std::filesystem::path folder =
        std::filesystem::weakly_canonical(exeFolder() / root / name, error);
    if (error) {
        folder = exeFolder() / root / name;
    }
    // A failure here is not tested on its own: opening frame.txt decides, and the error is kept
    // for the message below.
    std::filesystem::create_directories(folder, error);
    m_frame_text = std::fopen((folder / "frame.txt").c_str(), "wb");
    if (m_frame_text == nullptr) {
        // The game goes on; the player learns why F3 left nothing.
        LOG_FIRST_FEW(4, 3, "capture: the capture folder %s cannot be written (%s); no capture",
                      folder.string().c_str(),
                      error ? error.message().c_str() : std::strerror(errno));
        return;
    }
    // State is changed only once the file is open, so a failed start leaves the previous folder
    // and sets as they were. Clearing the two sets lets textures and shaders seen in an earlier
    // capture be written again, and a lastTarget of 0 means there is no target to picture yet.
    m_capture.folder = folder;
    captureVertices = CaptureAllVertices();
    m_event_number = 0;
    m_capture.lastTarget = 0;
    m_capture.textures.clear();
    m_capture.shaders.clear();
}

void D3D12Backend::CompleteCapture(const SurfaceRef& front) {
    // Passing no target makes the last one drawn count as left, which takes the picture it would
    // otherwise miss.
    CaptureTargetPair(0, 0);
    if (front.header != 0) {
        TargetCache::Lookup l = LookUpTarget(front, TARGET_COLOUR);
        if (l.entry && l.sameSize) {
            m_target_cache.MarkUsed(l.address, m_frames.FrameIndex());
            CaptureTarget(*l.entry, "final");
        }
    }
    for (CaptureState::Texture& t : m_capture.toDump) {
        // These textures were bound for sampling, so they are taken to be in the pixel shader
        // state. The state variable is local, since no tracked one is at hand.
        uint32_t state = d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        CaptureResource({t.resource.get(), &state, t.viewFormat, t.width, t.height, 1.0f},
                        Format("tex_%08X", t.address));
    }
    std::fclose(m_frame_text);
    m_frame_text = nullptr;
    captureVertices = false;
    // Drops the references that kept the sampled textures alive until their pictures were made.
    m_capture.toDump.clear();
    logMessage(4, "d3d12: frame captured to %s, the next %u frames' pictures follow",
               m_capture.folder.string().c_str(), PICTURES_TO_FOLLOW);
    // From here CaptureStep takes the following pictures, and the next CaptureWindowPicture call
    // writes window.bmp.
    m_capture.picturesToFollow = PICTURES_TO_FOLLOW;
    m_capture.windowPicturePending = true;
}

void D3D12Backend::CaptureWindowPicture(d3d::Resource& back_buffer, uint32_t& state) {
    if (!m_capture.windowPicturePending) {
        return;
    }
    // Cleared before the checks, so a back buffer that is too small or of another format costs
    // this capture its window picture and is not tried again.
    m_capture.windowPicturePending = false;
    const d3d::ResourceDesc desc = back_buffer.GetDesc();
    if (desc.width <= 1 || desc.height <= 1 || desc.format != d3d::FORMAT_B8G8R8A8_UNORM) {
        return;
    }
    const uint32_t width = static_cast<uint32_t>(desc.width);
    // state belongs to the caller and is passed by reference, so it can follow the buffer into the
    // copy source state.
    Transition(back_buffer, state, d3d::RESOURCE_STATE_COPY_SOURCE);
    std::vector<uint32_t> pixels;
    if (ReadTextureToCpu(back_buffer, width, desc.height, pixels)) {
        for (uint32_t& p : pixels) {
            // Alpha is the top byte of a B8G8R8A8 pixel; setting it to 255 makes the picture
            // opaque whatever the back buffer held there.
            p |= 0xFF000000u;
        }
        WriteBmp("window", width, desc.height, pixels);
    }
}

// Takes a picture of a target when work moves on to another one, so the picture shows the finished
// result of a run of draws. Repeated calls with the same target return early. A header of 0 means
// no target, which ends the current run.
void D3D12Backend::CaptureTargetPair(uint32_t header, uint32_t data) {
    const uint32_t current = header == 0 ? 0 : memory::PhysicalToVirtual(data);
    if (current == m_capture.lastTarget) {
        return;
    }
    const uint32_t last = m_capture.lastTarget;
    if (last != 0) {
        // Colour and depth are both looked up at the address being left, so a depth picture
        // appears only where a depth target is recorded at that same address.
        if (TargetRecord* colour = m_target_cache.FindAt(last, TARGET_COLOUR)) {
            CaptureTarget(*colour, Format("%04u_%08X", m_event_number, last));
        }
        if (TargetRecord* depth = m_target_cache.FindAt(last, TARGET_DEPTH)) {
            // The picture is a filtered blit of the depth; devices that cannot filter depth
            // linearly get none.
            if (m_depth_linear) {
                CaptureTarget(*depth, Format("%04u_%08X_z", m_event_number, last));
            } else {
                LOG_FIRST_FEW(1, 1, "capture: no depth pictures: this device cannot filter depth");
            }
        }
    }
    // Updated even when no picture could be made, so the same target is not tried again at the
    // next call.
    m_capture.lastTarget = current;
}

void D3D12Backend::CaptureTarget(TargetRecord& record, const std::string& name) {
    // Depth is viewed through a format that exposes its 24 depth bits as a normalised value and is
    // not brightened. Colour uses the record's own format and passes its scale as the brightness.
    const bool depth = record.kind == TARGET_DEPTH;
    CaptureResource({record.resource.get(), &record.state,
                     depth ? d3d::FORMAT_R24_UNORM_X8_TYPELESS : record.format, record.guestWidth,
                     record.guestHeight, depth ? 1.0f : record.scale},
                    name);
}

void D3D12Backend::CaptureResource(const CapturePicture& picture, const std::string& name) {
    if (picture.resource == nullptr || m_capture.folder.empty()) {
        return;
    }
    // The resolve brings the picture from host size to guest size, so the pixels read back match
    // the width and height given to WriteBmp.
    d3d::Ref<d3d::Resource> copy =
        ResolveToGuestSize(*picture.resource, *picture.state, picture.viewFormat, picture.width,
                           picture.height, nullptr, nullptr, picture.brightness);
    std::vector<uint32_t> pixels;
    if (copy && ReadTextureToCpu(*copy, picture.width, picture.height, pixels)) {
        WriteBmp(name, picture.width, picture.height, pixels);
    }
    // Released later rather than at once, because recorded commands may still refer to the copy.
    DeferRelease(std::move(copy));
}

void D3D12Backend::WriteBmp(const std::string& name, uint32_t width, uint32_t height,
                            const std::vector<uint32_t>& pixels) {
    // The product is taken in 64 bits so that it cannot wrap: a 640 x 480 picture must have
    // exactly 307200 pixels, or nothing is written.
    if (pixels.size() != uint64_t{width} * height || m_capture.folder.empty()) {
        return;
    }
    std::FILE* file = std::fopen((m_capture.folder / (name + ".bmp")).c_str(), "wb");
    if (file == nullptr) {
        return; // skipped without a message
    }
    uint8_t header[54];
    BmpHeader(width, height, header);
    std::fwrite(header, 1, sizeof header, file);
    // BMP rows must fill whole multiples of four bytes; with four bytes per pixel they do so
    // without padding.
    std::fwrite(pixels.data(), 4, pixels.size(), file);
    std::fclose(file);
}

// Writes the first part of a draw's entry and leaves the line open. LogCapturedDrawInputs must
// follow, as it writes the closing line end.
void D3D12Backend::LogCapturedDraw(const DeviceState& state, uint32_t primitive, uint32_t count,
                                   const PipelineKey& key, const float* pc,
                                   const StageBindings& bindings) {
    const uint32_t ps = state.pixelShader ? state.pixelShader->handle : 0;
    CaptureLine("%04u draw rt %08X ds %08X prim %u count %u vs %08X ps %08X blend %u %X %X zen %u "
                "%X zwrite %u zbias %d %.2f cull %u cw %X c0 %.3f %.3f %.3f %.3f",
                TakeCaptureEvent(), state.colourTarget.data,
                key.hasDepth ? state.depthTarget.data : 0, primitive, count,
                state.vertexShaderHandle, ps, key.blendEnable, key.srcBlend, key.dstBlend,
                key.depthEnable, key.depthFunc, key.depthWrite, key.depthBias, key.slopeBias,
                key.cullEnable, key.writeMask, pc[0], pc[1], pc[2], pc[3]);
    for (uint32_t s = 0; s < 4; ++s) {
        TextureDesc desc;
        // Stages with no texture, or with a header that cannot be decoded, are left out of the
        // line.
        if (state.textures[s] == 0 || !DecodeTextureHeader(state.textures[s], desc)) {
            continue;
        }
        CaptureLine(" | t%u %08X fmt %X %ux%u%s%s", s, desc.data, desc.format, desc.width,
                    desc.height, bindings.usesTarget[s] ? " target" : "",
                    bindings.resources[s] ? "" : " unbound");
        // Only this format gets a palette entry. A missing palette, or one whose data word is 0,
        // is logged as "pal none".
        if (desc.format == 0x0B) {
            uint32_t palette_data = 0;
            if (state.palettes[s] != 0) {
                guest::Read32(state.palettes[s] + 4, palette_data);
            }
            if (palette_data != 0) {
                CaptureLine(" pal %08X", memory::PhysicalToVirtual(palette_data));
            } else {
                CaptureLine(" pal none");
            }
        }
        // Render targets are left out here because CaptureTargetPair pictures them. The insert
        // comes last in the test, so an address is marked as seen only when the other conditions
        // hold, and a later suitable draw can still add it.
        if (bindings.resources[s] && !bindings.usesTarget[s] &&
            bindings.stageTextures[s].kind == 1 && m_capture.textures.insert(desc.data).second) {
            // The picture is made at completion; the resource is kept alive until then.
            for (auto& [texture_key, record] : m_textures) {
                // The bindings identify the resource by address only; the matching texture record
                // supplies the counted reference that toDump holds.
                if (record.resource.get() == bindings.resources[s]) {
                    m_capture.toDump.push_back({record.resource,
                                                static_cast<uint32_t>(bindings.views[s].format),
                                                desc.data, desc.width, desc.height});
                    break;
                }
            }
        }
    }
}

// Adds the draw's details and ends the line that LogCapturedDraw left open. pc must hold at least
// 72 floats, as 18 rows of four are read.
void D3D12Backend::LogCapturedDrawInputs(const DeviceState& state, const VertexInput& input,
                                         uint32_t count, const float* pc) {
    const bool all = CaptureAllVertices();
    // A draw of 7 or more vertices gets only the line end unless all vertices are wanted, which
    // keeps frame.txt short.
    if (count > DETAIL_VERTICES && !all) {
        CaptureLine("\n");
        return;
    }
    if (all) {
        const auto& rs = state.renderStates;
        // Render states are stored as raw 32-bit words, so the float ones are reinterpreted, not
        // converted: 0x3F800000 prints as 1.
        CaptureLine("\n     points size %g min %g max %g sprite %u scale %u",
                    std::bit_cast<float>(rs[116]), std::bit_cast<float>(rs[117]),
                    std::bit_cast<float>(rs[123]), rs[118], rs[119]);
        for (uint32_t s = 0; s < 4; ++s) {
            CaptureLine(" | s%u cop %u %X %X aop %u %X %X tci %X", s, state.StageState(s, 12),
                        state.StageState(s, 14), state.StageState(s, 15), state.StageState(s, 16),
                        state.StageState(s, 18), state.StageState(s, 19), state.StageState(s, 28));
        }
        if ((state.vertexShaderHandle & 1) != 0 && state.vertexShader) {
            CaptureLine("\n     inputs");
            const VertexLayout& layout = state.vertexShader->layout;
            for (uint32_t v = 0; v < 16; ++v) {
                // Bit v of the mask tells whether the draw feeds input v; the others are passed
                // over.
                if ((input.attributeMask & (1u << v)) == 0) {
                    continue;
                }
                const VertexAttribute& a = layout.attributes[v];
                // The unsigned cast and the remainder keep the index within 0 to 15, even for a
                // negative stream number: -1 becomes 15.
                const StreamSource& stream = state.streams[static_cast<uint32_t>(a.stream) % 16];
                uint32_t data = 0;
                if (stream.buffer != 0) {
                    guest::Read32(stream.buffer + 4, data);
                }
                CaptureLine(" v%u: stream %d +%u type %X (vb %08X data %08X stride %u)", v,
                            a.stream, a.offset, a.type, stream.buffer, data, stream.stride);
            }
        }
    }
    // Converted vertices are packed, four floats for each input set in the mask. A mask of 0xB has
    // three inputs, so a vertex takes 12 floats and 48 floats make 4 vertices. The test for 0
    // below also prevents a division by zero.
    const uint32_t attributes = static_cast<uint32_t>(__builtin_popcount(input.attributeMask));
    if (attributes != 0) {
        CaptureLine("\n     verts");
        const size_t per_vertex = size_t{attributes} * 4;
        const size_t available = input.convertedVertices.size() / per_vertex;
        const size_t listed = all ? available : std::min<size_t>(available, LISTED_VERTICES);
        for (size_t i = 0; i < listed; ++i) {
            CaptureLine(" [");
            for (size_t f = 0; f < per_vertex; ++f) {
                CaptureLine(" %g", input.convertedVertices[i * per_vertex + f]);
            }
            CaptureLine(" ]");
        }
    }
    for (int i = 0; i < 192; ++i) {
        const auto& c = state.vertexConstants[static_cast<size_t>(i)];
        // Constants that are wholly zero are skipped to save space. Indices are printed less 96,
        // so entry 0 appears as c-96 and entry 100 as c4.
        if (c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0) {
            CaptureLine("\n     c%d %g %g %g %g", i - 96, c[0], c[1], c[2], c[3]);
        }
    }
    CaptureLine("\n     pc");
    for (int i = 0; i < 18; ++i) {
        CaptureLine(" (%.3f %.3f %.3f %.3f)", pc[i * 4], pc[i * 4 + 1], pc[i * 4 + 2],
                    pc[i * 4 + 3]);
    }
    CaptureLine("\n");
}

// Writes a shader at most once per capture. The hash is inserted last in the test, so calls
// outside a capture do not mark it as seen; a file that cannot be opened is not tried again in the
// same capture.
void D3D12Backend::DumpHlsl(const char* kind, uint64_t hash, const std::string& text) {
    if (m_frame_text == nullptr || m_capture.folder.empty() ||
        !m_capture.shaders.insert(hash).second) {
        return;
    }
    const std::string name = Format("%s_%016llX.hlsl", kind, static_cast<unsigned long long>(hash));
    std::FILE* file = std::fopen((m_capture.folder / name).c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    CaptureLine("     %s\n", name.c_str());
}

// The draw's HLSL generated again exactly as the shader cache made it.
void D3D12Backend::DumpDrawShaders(const DeviceState& state, const VertexInput& input,
                                   const DrawShaders& shaders, const StageBindings& bindings) {
    if (m_frame_text == nullptr) {
        return;
    }
    // DumpHlsl would refuse a repeat as well, but testing here saves generating the text again for
    // each draw that shares the shader.
    if (!m_capture.shaders.contains(shaders.vsKey)) {
        std::string text;
        // A programmable draw without a shader object leaves the text empty, and no file is
        // written for it.
        if (shaders.programmable && state.vertexShader) {
            text = TranslateVertexProgram(state.vertexShader->program, input.attributeMask,
                                          input.conversions);
        } else if (!shaders.programmable) {
            text = MakeFixedFunctionVertexShader(input.attributeMask, input.pretransformed,
                                                 input.conversions, shaders.fixedFunctionKey);
        }
        if (!text.empty()) {
            // The same unstretch step is applied as for the draw, or the file would differ from
            // the shader in use.
            DumpHlsl("vs", shaders.vsKey,
                     shaders.unstretch ? ApplyUnstretch(std::move(text)) : std::move(text));
        }
    }
    if (!m_capture.shaders.contains(shaders.psKeyHash)) {
        ShaderKey key;
        const bool point_sprites =
            input.topology == TOPOLOGY_POINTS && state.renderStates[RS_POINT_SPRITES] != 0;
        MakeShaderKey(key, state, bindings.stageTextures, point_sprites);
        // MakeShaderKey is not given this choice, so it is set afterwards. The file is named after
        // the draw's own hash, not one computed from this key.
        key.unstretch = shaders.unstretch ? 1 : 0;
        DumpHlsl("ps", shaders.psKeyHash, MakePixelShader(key));
    }
}

} // namespace gpu
