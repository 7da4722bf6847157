// The title's push-buffer space and the parsers of pushed methods: vertex constants, occlusion
// reports, immediate vertices, inline vertex arrays and method registers.

#include "runtime/gpu/d3d/push_buffer.h"

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/gpu/d3d/draw.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/vertex_layout.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

// Gives the title guest memory to write GPU method words into and runs on the host those that have
// an effect there. SyncPushBuffer takes the live space from the scan position up to the device's
// put pointer, RunPushedCommands a recorded range; both go through Walk, which splits the words
// into method and value. Attribute methods collect vertices in g_immediate until the end method
// draws them, while inline array words are drawn from g_inline_words. The hooks take the D3D lock
// and sync before they open a primitive, close one or hand out new space, so words take effect in
// the order they were written.
constexpr uint32_t STOP_BITS = 0xA0030003;
constexpr uint32_t METHOD_BEGIN_END = 0x17FC;
constexpr uint32_t METHOD_INLINE_ARRAY = 0x1818;
constexpr uint32_t METHOD_CLEAR_REPORTS = 0x17C8;
constexpr uint32_t METHOD_GET_REPORT = 0x17D0;
constexpr uint32_t METHOD_REGISTER_17CC = 0x17CC;
constexpr uint32_t METHOD_CONSTANT_LOAD = 0x1EA4;

// start <= scan <= start + size holds: words before scan are done with, those from scan on are
// still to be parsed. start is 0 while there is no space.
struct PushSpace {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t scan = 0;
};
PushSpace g_space;
// Start of the recording HookBeginPush opened; 0 outside one, which makes RunPushedCommands return
// at once.
uint32_t g_begin_push = 0;

// The pushed vertex-constant load pointer.
uint32_t g_load_register = 0;
// Component (0 to 3) of register g_load_register that the next pushed word fills. Both outlive a
// packet and a call, so a load may be split over several.
uint32_t g_load_word = 0;

// Immediate mode: the open primitive, its attribute mask, the registers and the vertices.
struct Immediate {
    uint32_t primitive = 0;
    // Bit i is set once attribute i is written inside the open primitive; it selects the registers
    // that get drawn.
    uint16_t mask = 0;
    // Kept from vertex to vertex and from one primitive to the next.
    float registers[16][4] = {};
    std::vector<float> vertices; // 64 floats a vertex
};
Immediate g_immediate;

using ShaderKey = std::pair<std::shared_ptr<gpu::VertexShader>, uint16_t>;
// The map orders its keys by pointer. The strong reference in the key keeps the bound shader
// alive, so no other shader can turn up at the same address and match its entry.
std::map<ShaderKey, std::shared_ptr<gpu::VertexShader>>* g_immediate_shaders =
    new std::map<ShaderKey, std::shared_ptr<gpu::VertexShader>>;

std::vector<uint32_t> g_inline_words;

struct PushHeader {
    uint32_t method;
    uint32_t count;
    bool increments;
};

// Bit 30 makes all data words go to one method. 0x00081880 is method 0x1880 with 2 words, for
// 0x1880 and 0x1884; 0x40081818 sends both of its words to 0x1818. Bit 31 never gets here, as Walk
// stops on it.
PushHeader Decode(uint32_t header) {
    return {header & 0x1FFC, (header >> 18) & 0x7FF, header < 0x40000000};
}

// A register past 191 drops the word but still advances the pointer, so an overlong load cannot
// write outside the constants.
void LoadConstantWord(uint32_t value) {
    if (g_load_register <= 191) {
        float f;
        std::memcpy(&f, &value, 4);
        State().vertexConstants[g_load_register][g_load_word] = f;
    }
    if (++g_load_word == 4) {
        g_load_word = 0;
        ++g_load_register;
    }
}

// A window of 32 words. Which of its methods carries a word does not matter: the load pointer
// alone picks the destination.
bool IsConstantData(uint32_t method) {
    return method >= 0x0B80 && method <= 0x0BFF;
}

void Reports(uint32_t method, uint32_t value) {
    gpu::Backend* renderer = gpu::Renderer();
    if (renderer == nullptr) {
        return;
    }
    if (method == METHOD_GET_REPORT) {
        // The low 24 bits are a physical address; the renderer is given the virtual one.
        renderer->GetReport(memory::PhysicalToVirtual(value & 0xFFFFFF));
    } else if (method == METHOD_CLEAR_REPORTS) {
        renderer->ClearReports();
    }
}

// Takes a snapshot of all 64 floats, so an attribute the title does not set again keeps its last
// value in the following vertices.
void CompleteVertex() {
    const float* r = &g_immediate.registers[0][0];
    g_immediate.vertices.insert(g_immediate.vertices.end(), r, r + 64);
}

// Walks the words of [start, end): calls word(method, value) for each data word. Returns where
// it stopped (end when all was read).
template <typename Word>
uint32_t Walk(uint32_t start, uint32_t end, Word word) {
    uint32_t at = start;
    // The sums are made in 64 bits so that a range near the top of the address space cannot wrap.
    while (uint64_t{at} + 4 <= end) {
        uint32_t header;
        if (!guest::Read32(at, header) || (header & STOP_BITS) != 0) {
            break;
        }
        const PushHeader h = Decode(header);
        const uint64_t data_end = uint64_t{at} + 4 + 4ull * h.count;
        // A packet that runs past the end is left whole: none of its words is run, and the
        // returned position is that of its header.
        if (data_end > end) {
            break;
        }
        const uint8_t* data = guest::ReadableBytes(at + 4, 4ull * h.count);
        if (data == nullptr) {
            break;
        }
        for (uint32_t i = 0; i < h.count; ++i) {
            uint32_t value;
            std::memcpy(&value, data + 4 * i, 4);
            // An incrementing packet can run beyond 0x1FFC, so the callbacks must not take the
            // method as bounded by the header's mask.
            word(h.increments ? h.method + 4 * i : h.method, value);
        }
        at = static_cast<uint32_t>(data_end);
    }
    return at;
}

// Makes, or finds, a shader with the bound program but a layout for tightly packed immediate
// vertices. It reads the bound shader from the state, so it has to run before
// EndImmediatePrimitive swaps that out.
std::shared_ptr<gpu::VertexShader> ImmediateShader(uint16_t mask) {
    const gpu::DeviceState& state = State();
    std::shared_ptr<gpu::VertexShader> program =
        (state.vertexShaderHandle & 1) != 0 ? state.vertexShader : nullptr;
    auto& made = (*g_immediate_shaders)[{program, mask}];
    if (!made) {
        made = std::make_shared<gpu::VertexShader>();
        if (program) {
            made->program = program->program;
            made->programType = program->programType;
        }
        // Four floats for each attribute in the mask, in ascending order: mask 0x9 puts attribute
        // 0 at offset 0 and attribute 3 at 16, with a stride of 32.
        uint32_t offset = 0;
        for (uint32_t i = 0; i < 16; ++i) {
            if ((mask & (1u << i)) != 0) {
                made->layout.attributes[i] = {0, offset, 0x42};
                offset += 16;
            }
        }
        made->layout.strides[0] = offset;
    }
    return made;
}

} // namespace

void FreeImmediateStorage() {
    delete g_immediate_shaders;
    g_immediate_shaders = nullptr;
    g_immediate.vertices = {};
    g_inline_words = {};
}

// Words not parsed yet are lost here, which is why the hooks call SyncPushBuffer first. A larger
// space from an earlier call is kept and used again.
uint32_t FreshPushSpace(uint32_t bytes) {
    if (g_space.size < bytes) {
        memory::FreeContiguous(g_space.start);
        g_space = {};
        g_space.start = memory::AllocateContiguous(bytes, 0, 0xFFFFFFFF, 4096);
        g_space.size = g_space.start != 0 ? bytes : 0;
        if (g_space.start == 0) {
            logMessage(3, "d3d: no guest memory for a push-buffer space of %u bytes", bytes);
        }
    }
    g_space.scan = g_space.start;
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->deviceBlock, g_space.start);
        // For the usual 0x10000 bytes this is start + 0xF000.
        PutVariable(v->deviceBlock + 4, g_space.start + g_space.size - 4096);
    }
    return g_space.start;
}

// Without guest variables this is the scan position itself, so a sync up to it finds nothing to
// parse.
uint32_t DevicePut() {
    const gpu::GuestVariables* v = Variables();
    return v ? GetVariable(v->deviceBlock) : g_space.scan;
}

void SyncPushBuffer(uint32_t put) {
    // A put pointer behind the scan or outside the space is ignored and the scan stays where it
    // is.
    if (g_space.start == 0 || put < g_space.scan || put > g_space.start + g_space.size) {
        return;
    }
    Walk(g_space.scan, put, [](uint32_t m, uint32_t v) {
        if (m == METHOD_REGISTER_17CC) {
            State().Method(m) = v;
            return;
        }
        if (m == METHOD_CONSTANT_LOAD) {
            g_load_register = v;
            g_load_word = 0;
            return;
        }
        Reports(m, v);
        if (IsConstantData(m)) {
            LoadConstantWord(v);
        } else if (!RunImmediateMethod(m, v) && g_immediate.primitive != 0) {
            LOG_FIRST_FEW(16, 1, "d3d: method %04X inside immediate primitive %u is not run", m,
                          g_immediate.primitive);
        }
    });
    // Moves on even when Walk stopped early, so words that could not be decoded are not tried
    // again at the next sync.
    g_space.scan = put;
}

// Stores one value in an attribute register. Writing the last component of attribute 0 emits a
// vertex, so the other attributes have to be set before it. Outside a primitive the register still
// changes, but neither the mask nor the vertices do.
bool RunImmediateMethod(uint32_t m, uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    uint32_t attribute = 0;
    bool complete = false;
    if (m == METHOD_BEGIN_END) {
        if (v == 0) {
            EndImmediatePrimitive();
        } else {
            BeginImmediatePrimitive(v);
        }
        return true;
    }
    // Two floats an attribute, 8 bytes apart; the other two components become 0 and 1. Method
    // 0x189C is component 1 of attribute 3.
    if ((m & 0x3F80) == 0x1880) {
        attribute = (m & 0x78) >> 3;
        float* r = g_immediate.registers[attribute];
        r[(m & 4) != 0 ? 1 : 0] = f;
        r[2] = 0.0f;
        r[3] = 1.0f;
        complete = (m & 4) != 0;
    } else if ((m & 0x3FC0) == 0x1940) {
        // Four bytes in one word, the lowest first, scaled to 0 .. 1: 0xFF000080 gives 0.502, 0,
        // 0, 1.
        attribute = (m & 0x3C) / 4;
        for (uint32_t i = 0; i < 4; ++i) {
            g_immediate.registers[attribute][i] = ((v >> (8 * i)) & 0xFF) / 255.0f;
        }
        complete = true;
    } else if ((m & 0x3F00) == 0x1A00) {
        // Four floats an attribute, 16 bytes apart: method 0x1A3C is attribute 3, component 3, and
        // completes it.
        attribute = (m & 0xF0) / 16;
        const uint32_t component = (m >> 2) & 3;
        g_immediate.registers[attribute][component] = f;
        complete = component == 3;
    } else if (m >= 0x1500 && m <= 0x150B) {
        // Attribute 0 as three floats with the fourth set to 1; the third one completes the
        // vertex.
        g_immediate.registers[0][(m - 0x1500) / 4] = f;
        g_immediate.registers[0][3] = 1.0f;
        complete = m == 0x1508;
    } else if (m >= 0x1518 && m <= 0x1527) {
        // Attribute 0 as four floats; the fourth one completes the vertex.
        g_immediate.registers[0][(m - 0x1518) / 4] = f;
        complete = m == 0x1524;
    } else {
        return false;
    }
    if (g_immediate.primitive != 0) {
        g_immediate.mask |= static_cast<uint16_t>(1u << attribute);
        if (complete && attribute == 0) {
            CompleteVertex();
        }
    }
    return true;
}

// The registers are left alone, so values set earlier go into the new vertices if their attribute
// is written again or already in the mask by the end.
void BeginImmediatePrimitive(uint32_t primitive) {
    g_immediate.primitive = primitive;
    g_immediate.mask = 0;
    g_immediate.vertices.clear();
}

bool ImmediatePrimitiveOpen() {
    return g_immediate.primitive != 0;
}

void EndImmediatePrimitive() {
    // Closed before anything else, so a second end without a begin does nothing.
    const uint32_t primitive = std::exchange(g_immediate.primitive, 0);
    if (primitive == 0) {
        return;
    }
    const uint32_t count = static_cast<uint32_t>(g_immediate.vertices.size() / 64);
    const uint16_t mask = g_immediate.mask;
    if (count == 0) {
        LOG_FIRST_FEW(8, 1, "d3d: immediate primitive %u ended without a vertex (slots %X)",
                      primitive, mask);
        return;
    }
    gpu::DeviceState& state = State();
    if ((state.vertexShaderHandle & 0xF) == 4) {
        LOG_FIRST_FEW(1, 1, "d3d: pretransformed immediate mode vertices are not supported");
    }
    // A vertex exists only once attribute 0 was completed, so the mask has bit 0 set here and the
    // stride is at least 16.
    std::shared_ptr<gpu::VertexShader> shader = ImmediateShader(mask);
    std::vector<float> packed;
    packed.reserve(size_t{count} * 4 * __builtin_popcount(mask));
    // Keeps just the masked registers, in the order ImmediateShader laid them out. 3 vertices with
    // mask 0x9 become 24 floats.
    for (uint32_t vertex = 0; vertex < count; ++vertex) {
        const float* registers = &g_immediate.vertices[size_t{vertex} * 64];
        for (uint32_t i = 0; i < 16; ++i) {
            if ((mask & (1u << i)) != 0) {
                packed.insert(packed.end(), registers + 4 * i, registers + 4 * i + 4);
            }
        }
    }
    // The temporary shader is bound for this one draw. Bit 0 of the handle marks a shader object,
    // and without it the state would still describe a fixed vertex format.
    const uint32_t old_handle = state.vertexShaderHandle;
    std::shared_ptr<gpu::VertexShader> old_shader = std::move(state.vertexShader);
    state.vertexShader = shader;
    state.vertexShaderHandle = old_handle | 1;
    DrawUserVertices(primitive, count, reinterpret_cast<const uint8_t*>(packed.data()),
                     shader->layout.strides[0]);
    // The title's own shader and handle come back, so later draws are not affected.
    state.vertexShader = std::move(old_shader);
    state.vertexShaderHandle = old_handle;
}

// Unlike SyncPushBuffer it also handles inline vertex arrays and stores the remaining methods as
// register values.
void RunPushedCommands(uint32_t start, uint32_t end) {
    if (start == 0 || uint64_t{start} + 4 > end) {
        return;
    }
    uint32_t inline_primitive = 0;
    const uint32_t stopped = Walk(start, end, [&](uint32_t m, uint32_t v) {
        if (m == METHOD_REGISTER_17CC) {
            State().Method(m) = v;
        }
        if (m == METHOD_BEGIN_END && v != 0) {
            // Both ways of sending vertices are made ready, since the words that follow may be an
            // inline array or immediate attributes.
            inline_primitive = v;
            g_inline_words.clear();
            BeginImmediatePrimitive(v);
            return;
        }
        if (m == METHOD_BEGIN_END) {
            if (inline_primitive != 0 && !g_inline_words.empty()) {
                const gpu::DeviceState& state = State();
                const uint32_t bytes = static_cast<uint32_t>(g_inline_words.size() * 4);
                uint32_t stride = 0;
                // The stride comes from whatever is bound: stream 0 of the shader object, or the
                // vertex format that the handle itself encodes when bit 0 is clear.
                if ((state.vertexShaderHandle & 1) != 0) {
                    stride = state.vertexShader ? state.vertexShader->layout.strides[0] : 0;
                } else {
                    gpu::VertexLayout layout;
                    gpu::LayoutFromFvf(state.vertexShaderHandle, layout);
                    stride = layout.strides[0];
                }
                // Only whole vertices are drawn: 96 bytes with a stride of 32 are 3 vertices, 100
                // bytes are dropped.
                if (stride != 0 && bytes % stride == 0) {
                    DrawUserVertices(inline_primitive, bytes / stride,
                                     reinterpret_cast<const uint8_t*>(g_inline_words.data()),
                                     stride);
                } else {
                    LOG_FIRST_FEW(8, 1,
                                  "d3d: EndPush primitive %u dropped, %u bytes of vertices of %u",
                                  inline_primitive, bytes, stride);
                }
            }
            g_inline_words.clear();
            inline_primitive = 0;
            EndImmediatePrimitive();
            return;
        }
        if (m == METHOD_INLINE_ARRAY) {
            if (inline_primitive != 0) {
                g_inline_words.push_back(v);
            }
            return;
        }
        Reports(m, v);
        if ((m >= 0x1720 && m <= 0x179F) || (m >= 0x1800 && m <= 0x1817)) {
            LOG_FIRST_FEW(16, 1,
                          "d3d: pushed commands draw from vertex arrays (method %04X), which is "
                          "not run",
                          m);
        } else if (m == METHOD_CONSTANT_LOAD) {
            g_load_register = v;
            g_load_word = 0;
        } else if (IsConstantData(m)) {
            LoadConstantWord(v);
        } else if (!RunImmediateMethod(m, v) && m < 0x2000) {
            // The bound of 0x2000 keeps methods counted up past the header's range out of the
            // register block.
            State().Method(m) = v;
        }
    });
    if (stopped < end) {
        LOG_FIRST_FEW(8, 1, "d3d: pushed commands stop at %08X, %u bytes before the end", stopped,
                      end - stopped);
    }
}

void HookBeginPush(X86Context& context, uint8_t*) {
    const uint32_t words = guest::Arg(context, 0);
    Guard guard(*gpu::D3DLock());
    SyncPushBuffer(DevicePut());
    // Rounds the request up to whole pages and adds one, the page behind the threshold. 0x8000
    // words are 0x20000 bytes and get 0x21000. The sum is 64-bit because 4 * words can exceed 32
    // bits.
    uint64_t size = (4ull * words + 8188) & ~uint64_t{4095};
    // Anything smaller fits the usual space, which has 0xF000 bytes before its threshold.
    if (size < 0x11000) {
        size = PUSH_SPACE_BYTES;
    }
    // More than the console's memory cannot be pushed; the title gets the largest space there is.
    size = std::min<uint64_t>(size, 0x4000000);
    g_begin_push = FreshPushSpace(static_cast<uint32_t>(size));
    guest::Return(context, g_begin_push, 1);
}

void HookEndPush(X86Context& context, uint8_t*) {
    const uint32_t end = guest::Arg(context, 0);
    Guard guard(*gpu::D3DLock());
    RunPushedCommands(g_begin_push, end);
    g_begin_push = 0;
    // HookBeginPush left the put pointer at the scan position, so this finds words only if the
    // title has moved it since.
    SyncPushBuffer(DevicePut());
    FreshPushSpace(PUSH_SPACE_BYTES);
    guest::Return(context, end, 1);
}

namespace {

// Parses what is pending, then starts the space over; the order matters because FreshPushSpace
// resets the scan.
uint32_t MakeSpace() {
    Guard guard(*gpu::D3DLock());
    SyncPushBuffer(DevicePut());
    return FreshPushSpace(PUSH_SPACE_BYTES);
}

} // namespace

void HookMakeSpace(X86Context& context, uint8_t*) {
    LOG_FIRST_FEW(16, 1, "d3d: MakeSpace from %08X, some caller still pushes hardware commands",
                  ReturnAddress(context));
    guest::Return(context, MakeSpace(), 0);
}

void HookMakeRequestedSpace(X86Context& context, uint8_t*) {
    LOG_FIRST_FEW(16, 1, "d3d: MakeRequestedSpace from %08X", ReturnAddress(context));
    // The two arguments are popped but not used: the space has at least PUSH_SPACE_BYTES whatever
    // was asked for.
    guest::Return(context, MakeSpace(), 2);
}

void HookRunPushBuffer(X86Context& context, uint8_t*) {
    const uint32_t resource = guest::Arg(context, 0);
    const uint32_t fixup = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    // The Data word is console-physical: the words are read at its virtual address.
    const uint32_t data = memory::PhysicalToVirtual(guest::ReadOr<uint32_t>(resource + 4));
    const uint32_t size = guest::ReadOr<uint32_t>(resource + 12);
    const uint32_t first = size != 0 ? guest::ReadOr<uint32_t>(data) : 0;
    LOG_FIRST_FEW(8, 1, "d3d: RunPushBuffer %08X, %u bytes, first command %08X", data, size, first);
    if (fixup != 0) {
        LOG_FIRST_FEW(1, 1, "d3d: RunPushBuffer fixups are not applied");
    }
    // What the title pushed before this call has to take effect before the recorded commands.
    SyncPushBuffer(DevicePut());
    if (size > 3) {
        // The buffer's last word is not run: a size of 0x104 runs 0x100 bytes. The check above
        // keeps the subtraction from ending before data.
        const uint64_t end = uint64_t{data} + size - 4;
        if (end <= 0xFFFFFFFF) {
            RunPushedCommands(data, static_cast<uint32_t>(end));
        }
    }
}

void HookBeginImmediate(X86Context& context, uint8_t*) {
    const uint32_t primitive = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    SyncPushBuffer(DevicePut());
    BeginImmediatePrimitive(primitive);
    if (const gpu::GuestVariables* v = Variables()) {
        // The word's other bits are preserved; HookEndImmediate clears this one again, together
        // with 0x1000.
        PutVariable(v->deviceBlock + 8, GetVariable(v->deviceBlock + 8) | 0x800);
    }
}

void HookEndImmediate(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 0);
    Guard guard(*gpu::D3DLock());
    // Has to come before the primitive is closed: attributes written since the begin may still be
    // unparsed in the push space, and they add vertices only while it is open.
    SyncPushBuffer(DevicePut());
    EndImmediatePrimitive();
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->deviceBlock + 8, GetVariable(v->deviceBlock + 8) & ~0x1800u);
    }
}

} // namespace d3d
