// Vertex and pixel shader objects, the vertex-program slots, program selection and the shader
// constants.

#include "runtime/gpu/d3d/shader_hooks.h"

#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "runtime/gpu/combiner_constants.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/push_buffer.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

// Keeps the host objects behind the title's shader handles and binds them in the device state.
// Create hooks copy guest data into an object and file it under a handle, set hooks look the
// handle up, and delete hooks drop the map's reference while a bound shader lives on. Vertex
// programs can also be copied into g_slots, from which HookSelectProgram builds and caches a
// shader with a matching layout. The constant hooks copy into the state's registers, cutting the
// count to what fits. The maps must be set up by ShaderMapsInit before a create, delete or select
// hook runs.
constexpr uint32_t SLOT_WORDS = PROGRAM_SLOTS * 4;
constexpr uint32_t SELECTED_PROGRAM_TYPE = 0x2078;
constexpr uint32_t CONSTANT_REGISTERS = 192;

template <typename T>
using HandleMap = std::unordered_map<uint32_t, std::shared_ptr<T>>;

// Made at static initialisation, freed by the exit handler; the D3D lock guards them.
HandleMap<gpu::VertexShader>* g_vertex_shaders = nullptr;
HandleMap<gpu::PixelShader>* g_pixel_shaders = nullptr;
// Shaders the title built in its own memory, by handle. Unlike the other maps it is made at the
// first such shader in HookSetPixelShader.
HandleMap<gpu::PixelShader>* g_title_pixel_shaders = nullptr;
// By a hash of program and layout, so selecting the same pair again gives the same object.
std::map<uint64_t, std::shared_ptr<gpu::VertexShader>>* g_selections = nullptr;
// Four words an instruction slot, filled by the two load hooks and read by HookSelectProgram.
std::array<uint32_t, SLOT_WORDS> g_slots{};

// The block serves for its address, which is unique as long as it is allocated. 0 means that no
// memory was left.
uint32_t NewHandleBlock() {
    return memory::AllocateSystem(16, 16);
}

// Copies `registers` float[4] values from guest memory into the vertex constants from `first`.
void CopyConstants(const char* hook, uint32_t first, uint32_t registers, uint32_t address) {
    if (first >= CONSTANT_REGISTERS || registers == 0) {
        return;
    }
    // Cut before the guest range is checked, so input beyond the last register need not be
    // readable: 4 registers from 190 become 2.
    registers = std::min(registers, CONSTANT_REGISTERS - first);
    if (const uint8_t* bytes = GuestInput(hook, address, uint64_t{registers} * 16)) {
        std::memcpy(&State().vertexConstants[first], bytes, size_t{registers} * 16);
    }
}

// Size in bytes of one value of a vertex type of a title-made shader's record.
uint32_t RecordTypeBytes(uint32_t type) {
    // The low four bits are the kind of component, the next four their number. 0x32 is 3 * 4 = 12
    // bytes, 0x25 is 2 * 2 = 4, 0x44 is 4 * 1 = 4; kinds 0 and 6 take 4 bytes whatever the number.
    const uint32_t low = type & 0xF;
    const uint32_t count = (type >> 4) & 0xF;
    if (low == 0 || low == 6) {
        return 4;
    }
    if ((type & 0xB) == 1) {
        return 2 * count;
    }
    return low == 4 ? count : 4 * count;
}

// The layout a shader the title made itself describes at (handle & ~1) + 20.
gpu::VertexLayout TitleMadeLayout(uint32_t handle) {
    gpu::VertexLayout layout;
    // Sixteen records of four words: stream, offset, type and one that is not used. The last
    // record's fourth word is therefore not read, hence the 4 bytes less below.
    uint32_t words[16 * 4] = {};
    // An unreadable record gives a layout without attributes.
    if (!GuestInput("SelectVertexShader", (handle & ~1u) + 20, sizeof words - 4)) {
        return layout;
    }
    guest::ReadBytes((handle & ~1u) + 20, words, sizeof words - 4);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t stream = words[4 * i], offset = words[4 * i + 1], type = words[4 * i + 2];
        // Type 2 has a component count of 0 and marks an unused attribute.
        if (type != 2 && stream < 16) {
            layout.attributes[i] = {static_cast<int32_t>(stream), offset, type};
            // The record holds no stride that is read here, so it is taken as the furthest end of
            // the stream's attributes: 0x32 at offset 0 and 0x40 at offset 12 give 16.
            layout.strides[stream] =
                std::max(layout.strides[stream], offset + RecordTypeBytes(type));
        }
    }
    return layout;
}

// A run of definition words, both ends included, that goes to consecutive methods 4 apart: word 9
// of the run {8, 9, 0x288} goes to 0x28C.
struct DefinitionCopy {
    uint32_t first, last; // definition words
    uint32_t method;      // method of the first word
};

// Word 54 is left out because HookSetPixelShader stores it as render state 136.
constexpr DefinitionCopy DEFINITION_TO_METHODS[] = {
    {0, 7, 0x260},    {8, 9, 0x288},    {10, 17, 0xA60},  {18, 25, 0xA80},
    {26, 33, 0xAA0},  {34, 41, 0xAC0},  {42, 42, 0x17F8}, {43, 44, 0x1E20},
    {45, 52, 0x1E40}, {53, 53, 0x1E60}, {55, 55, 0x1E74}, {56, 56, 0x1E78},
};

} // namespace

void ShaderMapsInit() {
    g_vertex_shaders = new HandleMap<gpu::VertexShader>;
    g_pixel_shaders = new HandleMap<gpu::PixelShader>;
    g_selections = new std::map<uint64_t, std::shared_ptr<gpu::VertexShader>>;
}

// The pointers are set to null here and in FreeShaderMaps because DestroyBackend can run twice;
// deleting null does nothing.
void FreeShaderCaches() {
    delete g_selections;
    g_selections = nullptr;
    FreeImmediateStorage();
}

void FreeShaderMaps() {
    delete g_pixel_shaders;
    g_pixel_shaders = nullptr;
    delete g_title_pixel_shaders;
    g_title_pixel_shaders = nullptr;
    delete g_vertex_shaders;
    g_vertex_shaders = nullptr;
}

// Null for an unknown handle and also once the maps are freed. The caller gets a reference of its
// own, so a later delete does not take the shader away from it.
std::shared_ptr<gpu::VertexShader> FindVertexShader(uint32_t handle) {
    if (g_vertex_shaders == nullptr) {
        return nullptr;
    }
    auto found = g_vertex_shaders->find(handle);
    return found != g_vertex_shaders->end() ? found->second : nullptr;
}

// Four arguments are popped although three are read. A declaration or program that cannot be read
// does not stop the creation; the shader then has what could be copied.
void HookCreateVertexShader(X86Context& context, uint8_t*) {
    const uint32_t declaration = guest::Arg(context, 0);
    const uint32_t program = guest::Arg(context, 1);
    const uint32_t out = guest::Arg(context, 2);
    guest::Return(context, 0, 4);
    Guard guard(*gpu::D3DLock());
    auto shader = std::make_shared<gpu::VertexShader>();
    if (declaration != 0) {
        // The length is not known beforehand, so words are read one by one up to the end token or
        // the limit.
        for (uint32_t i = 0; i < MAX_DECLARATION_WORDS; ++i) {
            uint32_t word;
            if (!guest::Read32(declaration + 4 * i, word)) {
                // Called for its count and log line; the result is of no use here.
                GuestInput("CreateVertexShader", declaration + 4 * i, 4);
                break;
            }
            shader->declaration.push_back(word);
            if (word == gpu::DECLARATION_END) {
                break;
            }
        }
    }
    if (program != 0) {
        const uint32_t header = guest::ReadOr<uint32_t>(program);
        // The header has the instruction count in its high half and the type in its low half.
        // 0x00052078 is 5 instructions, 20 words, so 84 bytes with the header.
        const uint64_t words = 4ull * (header >> 16);
        if (const uint8_t* bytes = GuestInput("CreateVertexShader", program, 4 + 4 * words)) {
            shader->programType = header & 0xFFFF;
            shader->program.resize(words);
            std::memcpy(shader->program.data(), bytes + 4, 4 * words);
        }
    }
    shader->ParseDeclaration();
    const uint32_t block = NewHandleBlock();
    if (block == 0) {
        logMessage(3, "d3d: no guest memory for a vertex shader handle");
        return;
    }
    // Bit 0 tells a shader object from a vertex format code, which SetVertexShader and the
    // push-buffer parsers test. HookDeleteVertexShader masks it off to get the block back.
    shader->handle = block | 1;
    (*g_vertex_shaders)[shader->handle] = shader;
    guest::Write32(out, shader->handle);
    LOG_FIRST_FEW(64, 1, "d3d: vertex shader %08X, %zu decl tokens, %zu instructions, type %X",
                  shader->handle, shader->declaration.size(), shader->program.size() / 4,
                  shader->programType);
}

void HookDeleteVertexShader(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    // The block is freed only if the handle was in the map, so an unknown handle or a second
    // delete frees nothing. A shader that is still bound stays alive through the state's
    // reference.
    if (g_vertex_shaders->erase(handle) != 0) {
        memory::FreeSystem(handle & ~1u);
    }
}

void HookGetVertexShaderProgram(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    const uint32_t buffer = guest::Arg(context, 1);
    const uint32_t size_word = guest::Arg(context, 2);
    Guard guard(*gpu::D3DLock());
    const std::shared_ptr<gpu::VertexShader> shader = FindVertexShader(handle);
    if (!shader || shader->program.empty()) {
        guest::Write32(size_word, 0);
        guest::Return(context, 0, 3);
        return;
    }
    const uint32_t words = static_cast<uint32_t>(shader->program.size());
    const uint32_t needed = 4 + 4 * words;
    // The title's buffer size has to be read before the needed size replaces it.
    const uint32_t old = guest::ReadOr<uint32_t>(size_word);
    guest::Write32(size_word, needed);
    uint32_t result = 0;
    // A short size without a buffer is a plain size query and succeeds; with a buffer it is an
    // error and nothing is copied.
    if (old < needed) {
        result = buffer != 0 ? INVALID_CALL_SIZE : 0;
    } else if (buffer != 0) {
        std::vector<uint32_t> out(1 + words);
        // Rebuilds the header that HookCreateVertexShader took apart: 20 words of type 0x2078 give
        // 0x00052078.
        out[0] = (words / 4) << 16 | shader->programType;
        std::memcpy(out.data() + 1, shader->program.data(), 4 * words);
        if (!guest::WriteBytes(buffer, out.data(), needed)) {
            GuestInput("GetVertexShaderProgram", buffer, needed);
        }
    }
    guest::Return(context, result, 3);
}

void HookSetVertexShader(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    gpu::DeviceState& state = State();
    // The handle is recorded even if it turns out to be unknown, while the shader is cleared
    // first, so the previous one cannot stay bound to a new handle.
    state.vertexShaderHandle = handle;
    state.vertexShader = nullptr;
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->vertexShaderHandle, handle);
    }
    // A vertex format code has no object to look up.
    if ((handle & 1) == 0) {
        return;
    }
    std::shared_ptr<gpu::VertexShader> shader = FindVertexShader(handle);
    if (!shader) {
        LOG_FIRST_FEW(8, 1, "d3d: SetVertexShader with unknown handle %08X", handle);
        return;
    }
    // Constants from the declaration are loaded at each bind and overwrite what the title set in
    // those registers before.
    for (const gpu::DeclarationConstant& constant : shader->constants) {
        if (constant.reg < CONSTANT_REGISTERS) {
            state.vertexConstants[constant.reg] = constant.value;
        }
    }
    state.vertexShader = std::move(shader);
}

void HookSetVertexConstant(X86Context& context, uint8_t*) {
    CopyConstants("SetVertexShaderConstant", context.ecx, 1, context.edx);
    guest::Pop(context, 0);
}

void HookSetVertexConstants4(X86Context& context, uint8_t*) {
    CopyConstants("SetVertexShaderConstant4", context.ecx, 4, context.edx);
    guest::Pop(context, 0);
}

void HookSetVertexConstants(X86Context& context, uint8_t*) {
    const uint32_t count = guest::Arg(context, 0);
    // The count is in floats, four to a register: 16 sets 4 registers, and a remainder is dropped.
    CopyConstants("SetVertexShaderConstants", context.ecx, count / 4, context.edx);
    guest::Pop(context, 1);
}

void HookLoadShaderProgram(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    const uint32_t slot = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    const std::shared_ptr<gpu::VertexShader> shader = FindVertexShader(handle);
    if (!shader) {
        LOG_FIRST_FEW(8, 1, "d3d: LoadVertexShader with unknown handle %08X", handle);
        return;
    }
    if (slot < PROGRAM_SLOTS) {
        // Cut at the end of the slots. The words are copied, so deleting the shader later leaves
        // the slots as they are.
        const size_t words = std::min<size_t>(SLOT_WORDS - 4 * slot, shader->program.size());
        std::memcpy(&g_slots[4 * slot], shader->program.data(), 4 * words);
    }
}

void HookLoadProgram(X86Context& context, uint8_t*) {
    const uint32_t program = guest::Arg(context, 0);
    const uint32_t slot = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    const uint32_t header = guest::ReadOr<uint32_t>(program);
    // Below 0x10000 the high half, the instruction count, is 0 and there is nothing to load.
    if (header < 0x10000 || slot >= PROGRAM_SLOTS) {
        return;
    }
    // Only what fits in the slots is read.
    const uint32_t words = std::min(SLOT_WORDS - 4 * slot, 4 * (header >> 16));
    if (const uint8_t* bytes = GuestInput("LoadVertexShaderProgram", program + 4, 4ull * words)) {
        std::memcpy(&g_slots[4 * slot], bytes, 4ull * words);
    }
}

// Binds the program that starts at a slot, with the layout of the given handle. Handle 0 keeps the
// layout and handle of the bound shader object, so there has to be one.
void HookSelectProgram(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    const uint32_t slot = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    gpu::DeviceState& state = State();
    if (handle == 0 && !(state.vertexShader && (state.vertexShaderHandle & 1) != 0)) {
        LOG_FIRST_FEW(8, 1, "d3d: SelectVertexShader at slot %u without a bound vertex shader",
                      slot);
        return;
    }
    std::vector<uint32_t> program;
    for (uint32_t s = slot; s < PROGRAM_SLOTS; ++s) {
        program.insert(program.end(), &g_slots[4 * s], &g_slots[4 * s] + 4);
        // Bit 0 of an instruction's fourth word marks the last one. Without it the program runs to
        // the end of the slots, and a slot out of range gives an empty program.
        if ((g_slots[4 * s + 3] & 1) != 0) {
            break;
        }
    }
    gpu::VertexLayout layout;
    if (handle == 0) {
        layout = state.vertexShader->layout;
    } else if (const std::shared_ptr<gpu::VertexShader> known = FindVertexShader(handle)) {
        layout = known->layout;
    } else {
        // A handle that is not in the map is taken as the address of a record the title built.
        layout = TitleMadeLayout(handle);
    }
    // Each hash seeds the next, so the key covers program, attributes and strides. The layout has
    // to be in it because the cached object carries one: the same program with two layouts needs
    // two objects.
    uint64_t key = gpu::HashBytes(program.data(), 4 * program.size(), gpu::PIXEL_KEY_SEED);
    key = gpu::HashBytes(layout.attributes.data(), sizeof layout.attributes, key);
    key = gpu::HashBytes(layout.strides.data(), sizeof layout.strides, key);
    std::shared_ptr<gpu::VertexShader>& selected = (*g_selections)[key];
    if (!selected) {
        selected = std::make_shared<gpu::VertexShader>();
        // The program is moved away only now, after the key was made from it.
        selected->program = std::move(program);
        selected->programType = SELECTED_PROGRAM_TYPE;
        selected->layout = layout;
    }
    state.vertexShader = selected;
    if (handle != 0) {
        state.vertexShaderHandle = handle;
    }
}

void HookSetShaderConstantMode(X86Context& context, uint8_t*) {
    const uint32_t mode = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    // Stored before ViewportChanged, which reads it through ConstantMode to decide about the
    // viewport constants.
    g_keep_viewport_constants.store((mode & 0x10) != 0);
    ViewportChanged();
}

void HookCreatePixelShader(X86Context& context, uint8_t*) {
    const uint32_t definition = guest::Arg(context, 0);
    const uint32_t out = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    auto shader = std::make_shared<gpu::PixelShader>();
    const uint8_t* bytes = GuestInput("CreatePixelShader", definition, sizeof shader->definition);
    // The handle block is allocated only after the definition proved readable, so a refused
    // definition leaves no block behind.
    const uint32_t block = bytes ? NewHandleBlock() : 0;
    if (block == 0) {
        return;
    }
    std::memcpy(shader->definition.data(), bytes, sizeof shader->definition);
    shader->handle = block;
    (*g_pixel_shaders)[block] = shader;
    guest::Write32(out, block);
}

void HookDeletePixelShader(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    // Shaders the title built itself are not in this map, so their handle, which is the title's
    // own memory, is not freed.
    if (g_pixel_shaders->erase(handle) != 0) {
        memory::FreeSystem(handle);
    }
}

void HookSetPixelShader(X86Context& context, uint8_t*) {
    const uint32_t handle = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    gpu::DeviceState& state = State();
    // Cleared first: handle 0 or an unreadable definition leaves no pixel shader bound.
    state.pixelShader = nullptr;
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->pixelShaderHandle, handle);
    }
    if (handle == 0) {
        return;
    }
    std::shared_ptr<gpu::PixelShader> shader;
    if (auto found = g_pixel_shaders->find(handle); found != g_pixel_shaders->end()) {
        shader = found->second;
    } else {
        // A shader the title made itself: its definition is where the handle's third word points.
        const uint32_t definition = guest::ReadOr<uint32_t>(handle + 8);
        const uint8_t* bytes =
            GuestInput("SetPixelShader", definition, sizeof(gpu::PixelShader::definition));
        if (bytes == nullptr) {
            return;
        }
        if (g_title_pixel_shaders == nullptr) {
            g_title_pixel_shaders = new HandleMap<gpu::PixelShader>;
        }
        std::shared_ptr<gpu::PixelShader>& made = (*g_title_pixel_shaders)[handle];
        // The title can rewrite its definition under the same handle, so it is compared at each
        // bind. A change makes a new object instead of altering the old one, which others may
        // still hold.
        if (!made || std::memcmp(made->definition.data(), bytes, sizeof made->definition) != 0) {
            made = std::make_shared<gpu::PixelShader>();
            made->handle = handle;
            std::memcpy(made->definition.data(), bytes, sizeof made->definition);
        }
        shader = made;
    }
    const auto& words = shader->definition;
    for (const DefinitionCopy& copy : DEFINITION_TO_METHODS) {
        for (uint32_t w = copy.first; w <= copy.last; ++w) {
            // Binding also loads the definition into the method registers, replacing values the
            // title set there one by one.
            state.Method(copy.method + 4 * (w - copy.first)) = words[w];
        }
    }
    // The one word in 0 .. 56 without a method; it is mirrored into the guest's render state
    // array, 4 bytes a state.
    state.renderStates[136] = words[54];
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->renderStates + 4 * 136, words[54]);
    }
    state.pixelShader = std::move(shader);
}

void HookSetPixelShaderConstants(X86Context& context, uint8_t*) {
    const uint32_t first = guest::Arg(context, 0);
    const uint32_t data = guest::Arg(context, 1);
    const uint32_t count = guest::Arg(context, 2);
    guest::Return(context, 0, 3);
    Guard guard(*gpu::D3DLock());
    gpu::DeviceState& state = State();
    if (first < 16 && count != 0) {
        // Cut to the 16 registers: 4 from register 14 become 2.
        const uint32_t registers = std::min(count, 16 - first);
        const uint8_t* bytes = GuestInput("SetPixelShaderConstant", data, uint64_t{registers} * 16);
        // Input that cannot be read leaves both the constants and the combiner registers
        // unchanged.
        if (bytes == nullptr) {
            return;
        }
        std::memcpy(&state.pixelShaderConstants[first], bytes, size_t{registers} * 16);
    }
    gpu::StoreCombinerConstants(state, first, count);
}

} // namespace d3d
