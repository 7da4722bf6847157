/*
 * Turns one draw's vertex streams and indices into buffers, formats and index data for the host.
 * It resolves the layout, finds the span of vertices the draw touches, checks that span in guest
 * memory, then takes one of two paths. The direct path uses guest bytes in place or gathers them
 * per index; the other decodes each value to a float4. The result points into guest memory, the
 * caller's indices or the VertexInput's own vectors, so these must stay unchanged until the draw
 * has used them.
 */
#include "runtime/gpu/vertex_input.h"

#include <algorithm>
#include <cstring>

#include "runtime/gpu/capture_flags.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/primitive.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace {

// What one draw needs to know of a stream. Several registers may share one, so reach is the
// largest end of a value among them.
struct Stream {
    bool used = false;
    uint32_t base = 0; // guest address of vertex 0
    uint32_t stride = 0;
    uint64_t reach = 0;            // bytes read from the start of a vertex
    const uint8_t* host = nullptr; // host address of vertex `first`
};

int16_t ReadI16(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Moves the field to the top of the word, which also drops any higher bits, then shifts back with
// the sign: 0x7FF in 11 bits gives -1 and 0x400 gives -1024.
int32_t SignExtend(uint32_t value, uint32_t bits) {
    const uint32_t shift = 32 - bits;
    return static_cast<int32_t>(value << shift) >> shift;
}

bool TooLarge(uint64_t bytes, const char* what) {
    if (bytes <= MAX_DRAW_HOST_BYTES) {
        return false;
    }
    LOG_FIRST_FEW(8, 3, "vertex: draw needs %llu bytes of %s, skipped",
                  static_cast<unsigned long long>(bytes), what);
    return true;
}

} // namespace

// Has to agree with what ConvertVertexValue reads, since the CPU path's memory check is built on
// it. 0x72 is handled first: its upper digit 7 would be cut to 4 components, 16 bytes instead of
// 12.
uint32_t VertexValueReadBytes(uint32_t type) {
    if (type == 0x72) {
        return 12;
    }
    const uint32_t components = std::min((type >> 4) & 0xF, 4u);
    switch (type & 0xF) {
    case 0:
    case 6:
        return 4;
    case 1:
    case 5:
        return 2 * components;
    case 2:
        return 4 * components;
    case 4:
        return components;
    default:
        return 0;
    }
}

uint32_t ConvertVertexValue(uint32_t type, const uint8_t* s, float out[4]) {
    const uint32_t components = std::min((type >> 4) & 0xF, 4u);
    if (type == 0x72) {
        float xyw[3];
        std::memcpy(xyw, s, 12);
        // The three source floats are x, y and w; out[2] keeps what the caller put there.
        out[0] = xyw[0];
        out[1] = xyw[1];
        out[3] = xyw[2];
        return 12;
    }
    switch (type & 0xF) {
    case 0:
        // The bytes lie in memory as blue, green, red, alpha: 00 00 FF FF becomes 1, 0, 0, 1.
        out[0] = s[2] / 255.0f;
        out[1] = s[1] / 255.0f;
        out[2] = s[0] / 255.0f;
        out[3] = s[3] / 255.0f;
        break;
    case 1:
        for (uint32_t c = 0; c < components; ++c) {
            // -32768 / 32767 falls just below -1, so the lowest value is clamped.
            out[c] = std::max(-1.0f, ReadI16(s + 2 * c) / 32767.0f);
        }
        break;
    case 2:
        std::memcpy(out, s, 4 * components);
        break;
    case 4:
        for (uint32_t c = 0; c < components; ++c) {
            out[c] = s[c] / 255.0f;
        }
        break;
    case 5:
        for (uint32_t c = 0; c < components; ++c) {
            out[c] = static_cast<float>(ReadI16(s + 2 * c));
        }
        break;
    case 6: {
        uint32_t word;
        std::memcpy(&word, s, 4);
        // One word holds three signed fields, 11, 11 and 10 bits from the low end, each with its
        // own divisor. The fourth component is not written.
        out[0] = std::max(-1.0f, SignExtend(word & 0x7FF, 11) / 1023.0f);
        out[1] = std::max(-1.0f, SignExtend((word >> 11) & 0x7FF, 11) / 1023.0f);
        out[2] = std::max(-1.0f, SignExtend(word >> 22, 10) / 511.0f);
        break;
    }
    default:
        break;
    }
    return VertexValueReadBytes(type);
}

bool ConvertVerticesOnCpu(const DeviceState& state, uint32_t primitive, uint32_t start,
                          uint32_t count, const uint16_t* indices, VertexInput& input) {
    // The input can be reused from draw to draw: clear keeps the vectors' capacity. The
    // attributes, buffers and gathered arrays are not reset, so only entries covered by
    // attributeMask and bufferCount are valid.
    input.convertedVertices.clear();
    input.indices.clear();
    input.attributeMask = 0;
    input.vertexCount = 0;
    input.topology = 2;
    input.strip = false;
    input.pretransformed = false;
    input.conversions = 0;
    input.bufferCount = 0;
    input.indexData = nullptr;
    input.indices16 = false;
    input.indexCount = 0;
    input.drawVertexCount = 0;
    input.baseVertex = 0;
    if (!IsValidPrimitive(primitive) || count == 0) {
        return false;
    }

    VertexLayout fvf_layout;
    const VertexLayout* layout = nullptr;
    // Bit 0 of the handle tells a shader object from an FVF code. In an FVF code, a position field
    // of 2 (code 0x4) is the four-float position that counts as pretransformed.
    if (state.vertexShaderHandle & 1) {
        if (!state.vertexShader) {
            return false;
        }
        layout = &state.vertexShader->layout;
    } else {
        LayoutFromFvf(state.vertexShaderHandle, fvf_layout);
        layout = &fvf_layout;
        input.pretransformed = ((state.vertexShaderHandle >> 1) & 7) == 2;
    }

    // Vertex numbers are kept in 64 bits: a base vertex index plus an index may pass 2^32.
    uint64_t min_index = 0, max_index = uint64_t{count} - 1, first = start;
    // With indices, start plays no part. Indices 10, 12, 11 over a base of 100 give min_index 10,
    // first 110 and range 3. Without them the range equals count, which is not 0 here.
    if (indices != nullptr) {
        const auto [lo, hi] = std::minmax_element(indices, indices + count);
        min_index = *lo;
        max_index = *hi;
        first = uint64_t{state.baseVertexIndex} + min_index;
    }
    const uint64_t range = max_index - min_index + 1;

    std::array<Stream, 16> streams{};
    uint32_t used_count = 0;
    for (uint32_t r = 0; r < 16; ++r) {
        const VertexAttribute& a = layout->attributes[r];
        // A register without a usable stream, type or buffer is left out rather than failing the
        // draw; only a draw with no register left is refused.
        if (a.stream < 0 || a.stream > 15 || a.type == 0 || a.type == 0x02 ||
            state.streams[a.stream].buffer == 0) {
            continue;
        }
        input.attributeMask |= uint16_t(1u << r);
        ++used_count;
        streams[a.stream].used = true;
    }
    if (used_count == 0) {
        return false;
    }

    for (uint32_t s = 0; s < 16; ++s) {
        if (!streams[s].used) {
            continue;
        }
        uint32_t data_word = 0;
        if (!guest::Read32(state.streams[s].buffer + 4, data_word)) {
            LOG_FIRST_FEW(8, 3, "vertex: stream %u header %08X is not in guest memory, skipped", s,
                          state.streams[s].buffer);
            return false;
        }
        streams[s].base = memory::PhysicalToVirtual(data_word);
        streams[s].stride =
            state.streams[s].stride != 0 ? state.streams[s].stride : layout->strides[s];
    }

    // The choice holds for the whole draw: a single attribute that fails the test below sends
    // every register through the CPU path, as does vertex capture.
    bool direct = !captureVertices;
    for (uint32_t r = 0; r < 16; ++r) {
        if (!(input.attributeMask & (1u << r))) {
            continue;
        }
        const VertexAttribute& a = layout->attributes[r];
        const Stream& st = streams[a.stream];
        const VertexTypeFormat f = VertexTypeInfo(a.type);
        // The format test must come before the last one: a type without a host format has 0 bytes,
        // and the remainder would divide by zero. The offset also has to fit the 16-bit field of
        // VertexInputElement. An 8-byte value at offset 6 fails, because 6 % 4 is 2; a 2-byte
        // value there passes.
        const bool passes = st.stride != 0 && st.stride % 4 == 0 && f.format != 0 &&
                            a.offset < 0x10000 && a.offset % std::min<uint32_t>(f.bytes, 4) == 0;
        if (!passes) {
            direct = false;
            LOG_FIRST_FEW(32, 1, "vertex: converted on the CPU: v%d type %02X offset %u stride %u",
                          int(r), a.type, a.offset, st.stride);
        }
    }

    // What each stream's vertices are read as: host formats on the direct path (a three-short
    // value is read as four), the source values on the CPU path; whole vertices when copied.
    for (uint32_t r = 0; r < 16; ++r) {
        if (!(input.attributeMask & (1u << r))) {
            continue;
        }
        const VertexAttribute& a = layout->attributes[r];
        Stream& st = streams[a.stream];
        const uint32_t bytes = direct ? VertexTypeInfo(a.type).bytes : VertexValueReadBytes(a.type);
        st.reach = std::max(st.reach, uint64_t{a.offset} + bytes);
        // Gathering copies whole strides and an in-place view spans stride times range, so the
        // check must cover the last vertex's padding as well.
        if (direct) {
            st.reach = std::max<uint64_t>(st.reach, st.stride);
        }
    }
    for (uint32_t s = 0; s < 16; ++s) {
        Stream& st = streams[s];
        if (!st.used) {
            continue;
        }
        // The last vertex counts with its reach, not its stride, so a draw may end right at the
        // edge of memory. Base 0x1000, first 10, range 3, stride 16 and reach 12 give 0x10A0 to
        // 0x10CC. The sums are 64-bit, so a span past 4 GiB shows up instead of wrapping.
        const uint64_t begin = uint64_t{st.base} + first * st.stride;
        const uint64_t end = uint64_t{st.base} + (first + range - 1) * st.stride + st.reach;
        const uint8_t* host = nullptr;
        if (end <= (uint64_t{1} << 32)) {
            host = guest::ReadableBytes(static_cast<uint32_t>(begin), end - begin);
        }
        if (host == nullptr) {
            LOG_FIRST_FEW(8, 3,
                          "vertex: draw reads outside guest memory: stream %u at %08X, stride "
                          "%u, vertices %llu to %llu, skipped",
                          s, st.base, st.stride, static_cast<unsigned long long>(first),
                          static_cast<unsigned long long>(first + range - 1));
            return false;
        }
        st.host = host;
    }

    if (direct) {
        // Sparse indices make the span far larger than the draw. Six indices allow a range of 1048
        // in place; beyond that the vertices are gathered. Without indices range equals count, so
        // those draws stay in place.
        const bool in_place = range <= uint64_t{count} * 4 + 1024;
        for (uint32_t r = 0; r < 16; ++r) {
            if (!(input.attributeMask & (1u << r))) {
                continue;
            }
            const VertexAttribute& a = layout->attributes[r];
            const VertexTypeFormat f = VertexTypeInfo(a.type);
            // The slot is a placeholder until the loop below assigns it. Conversion kinds are
            // packed four bits per register: kind 2 on register 3 adds 0x2000.
            input.attributes[r] = {f.format, 0, uint16_t(a.offset & 0xFFFF)};
            input.conversions |= uint64_t{f.conversion} << (4 * r);
        }
        // Slots in ascending register order, one per stream.
        std::array<int, 16> slot_of{};
        slot_of.fill(-1);
        for (uint32_t r = 0; r < 16; ++r) {
            if (!(input.attributeMask & (1u << r))) {
                continue;
            }
            const int32_t s = layout->attributes[r].stream;
            // The first register that uses a stream opens its slot and later ones share it. With
            // v0 on stream 2, v3 on stream 0 and v9 on stream 2, stream 2 gets slot 0 and stream 0
            // gets slot 1.
            if (slot_of[s] < 0) {
                slot_of[s] = int(input.bufferCount++);
                Stream& st = streams[s];
                VertexBufferView& view = input.buffers[slot_of[s]];
                view.stride = st.stride;
                if (in_place) {
                    view.address = st.host;
                    view.size = static_cast<uint32_t>(uint64_t{st.stride} * range);
                } else {
                    const uint64_t bytes = uint64_t{count} * st.stride;
                    if (TooLarge(bytes, "gathered vertices")) {
                        return false;
                    }
                    std::vector<uint8_t>& g = input.gathered[slot_of[s]];
                    g.resize(bytes);
                    // Writes one vertex per index, repeats included, so the draw needs no index
                    // list afterwards: indices 7, 5000, 7 give three vertices. The host pointer
                    // stands at the lowest index, hence the subtraction.
                    for (uint64_t k = 0; k < count; ++k) {
                        const uint64_t v = indices ? uint64_t{indices[k]} - min_index : k;
                        std::memcpy(g.data() + k * st.stride, st.host + v * st.stride, st.stride);
                    }
                    view.address = g.data();
                    view.size = static_cast<uint32_t>(bytes);
                }
            }
            input.attributes[r].slot = uint8_t(slot_of[s]);
        }
        input.vertexCount = static_cast<uint32_t>(in_place ? range : count);
        input.topology = PrimitiveTopology(primitive);
        if (IsHostPrimitive(primitive)) {
            input.strip =
                primitive == PRIMITIVE_LINE_STRIP || primitive == PRIMITIVE_TRIANGLE_STRIP;
            if (indices != nullptr && in_place) {
                input.indexData = indices;
                input.indices16 = true;
                input.indexCount = count;
                // The indices go out untouched while the buffer starts at the lowest one; the
                // negative base makes index 10 fetch vertex 0 when min_index is 10.
                input.baseVertex = -static_cast<int32_t>(min_index);
            } else {
                input.drawVertexCount = count;
            }
            // Points need one vertex, lines two and triangles three; a shorter draw returns false
            // even though the input is already filled in.
            const uint32_t needed = input.topology == 0 ? 1 : (input.topology == 1 ? 2 : 3);
            return count >= needed;
        }
        if (TooLarge(ListIndexCount(primitive, count) * 4, "indices")) {
            return false;
        }
        AppendListIndices(primitive, count, input.indices);
        // The list holds positions within the draw. In place, they are looked up in the title's
        // indices and made relative to the first vertex; gathered vertices already lie in draw
        // order, so their positions stand.
        if (indices != nullptr && in_place) {
            for (int32_t& k : input.indices) {
                k = static_cast<int32_t>(indices[k] - min_index);
            }
        }
        input.indexData = input.indices.data();
        input.indexCount = static_cast<uint32_t>(input.indices.size());
        return input.indexCount != 0;
    }

    // CPU path: floats for every used register, drawn either per vertex or over the range.
    const bool per_vertex = uint64_t{count} * 2 + 64 < range;
    const uint64_t vertices = per_vertex ? count : range;
    const uint64_t floats = vertices * used_count * 4;
    if (TooLarge(floats * 4, "converted vertices") ||
        TooLarge(ListIndexCount(primitive, count) * 4, "indices")) {
        return false;
    }
    input.vertexCount = static_cast<uint32_t>(vertices);
    input.convertedVertices.resize(floats);
    // ConvertVertexValue leaves missing components alone, so they are preset here: a two-float
    // value ends up as x, y, 0, 1.
    for (uint64_t i = 0; i < floats; i += 4) {
        input.convertedVertices[i + 0] = 0.0f;
        input.convertedVertices[i + 1] = 0.0f;
        input.convertedVertices[i + 2] = 0.0f;
        input.convertedVertices[i + 3] = 1.0f;
    }
    uint32_t rank = 0;
    for (uint32_t r = 0; r < 16; ++r) {
        if (!(input.attributeMask & (1u << r))) {
            continue;
        }
        const VertexAttribute& a = layout->attributes[r];
        const Stream& st = streams[a.stream];
        for (uint64_t v = 0; v < vertices; ++v) {
            // Vertex number relative to `first`.
            const uint64_t rel = !per_vertex ? v : (indices ? uint64_t{indices[v]} - min_index : v);
            // Vertices are interleaved, with one float4 per used register in ascending order. With
            // v0, v3 and v9 in use, v9 has rank 2, so its value in vertex 1 starts at float 20.
            float* out = &input.convertedVertices[(v * used_count + rank) * 4];
            ConvertVertexValue(a.type, st.host + rel * st.stride + a.offset, out);
        }
        input.attributes[r] = {dxgi::R32G32B32A32_FLOAT, 0, uint16_t(16 * rank)};
        ++rank;
    }
    // The address is taken after the resize, which may move the storage. A single buffer serves
    // every register, and conversions stays 0 because the values are already decoded.
    input.buffers[0] = {reinterpret_cast<const uint8_t*>(input.convertedVertices.data()),
                        static_cast<uint32_t>(floats * 4), 16 * used_count};
    input.bufferCount = 1;
    input.topology = PrimitiveTopology(primitive);
    // This path draws lists even for strips, so strip stays false. Per-vertex output is already in
    // draw order and skips the index lookup.
    AppendListIndices(primitive, count, input.indices);
    if (!per_vertex && indices != nullptr) {
        for (int32_t& k : input.indices) {
            k = static_cast<int32_t>(indices[k] - min_index);
        }
    }
    input.indexData = input.indices.data();
    input.indexCount = static_cast<uint32_t>(input.indices.size());
    return input.indexCount != 0;
}

} // namespace gpu
