/*
 * Builds the guest side that a hook expects and plays the title calling it. Setup commits the
 * variables and methods, installs three small routines as the title's code, hands over a recording
 * renderer and prepares a stack. A call then pushes arguments and a return address, runs the hook
 * and checks the stack pointer. When a hook calls back into the title, the routines change the
 * count in the header and note the call in a shared list, while renderer calls land in the
 * backend. Teardown undoes this in an order that matters for the log sink and the renderer.
 */
#include "tests/gpu/d3d/hook_fixture.h"

#include <cstring>

#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"

namespace gpu::testing {

namespace {

constexpr uint32_t RETURN = 0x00011FF0;
constexpr uint32_t VARIABLES = 0x002F7000, VARIABLES_BYTES = 0x4000;
constexpr uint32_t METHODS = 0x00383000;

// On entry the stack pointer is at the return address, so the first argument lies 4 bytes above
// it. Read it before the routine pops.
uint32_t Arg0(X86Context& c) {
    uint32_t value;
    std::memcpy(&value, memory::GuestBase() + c.esp + 4, 4);
    return value;
}

void Note(X86Context& c, const char* what) {
    char line[32];
    std::snprintf(line, sizeof line, "%s %08X", what, Arg0(c));
    HookTest::RoutineCalls().push_back(line);
}

void AddReference(X86Context& c, uint8_t* m) {
    Note(c, "add");
    uint32_t* common = reinterpret_cast<uint32_t*>(m + Arg0(c));
    ++*common;
    // Pops the return address and one argument, as a stdcall routine with one parameter does.
    c.esp += 8;
}

void ReleaseReference(X86Context& c, uint8_t* m) {
    Note(c, "release");
    uint32_t* common = reinterpret_cast<uint32_t*>(m + Arg0(c));
    --*common;
    c.esp += 8;
}

void DeviceCreated(X86Context& c, uint8_t*) {
    HookTest::RoutineCalls().push_back("created");
    c.esp += 4;
}

// The closing null entry is not included in the mapping count of 3 given at setup.
const X86FuncMapping ROUTINES[] = {
    {0x002EC030, AddReference},
    {0x002EC280, ReleaseReference},
    {0x002EF050, DeviceCreated},
    {0, nullptr},
};

} // namespace

// The vertex bytes are copied during the call because a hook may restore stream 0 right after it.
// They come from the start of the stream, whatever the start vertex. Without a stream an empty
// entry is added, which keeps both lists in step.
void HookBackend::Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex,
                       uint32_t count, const uint16_t* indices) {
    CallLogBackend::Draw(state, primitive, start_vertex, count, indices);
    drawStreams.push_back(state.streams[0]);
    std::vector<uint8_t> first;
    uint32_t data = 0;
    if (state.streams[0].buffer != 0 && state.streams[0].stride != 0) {
        std::memcpy(&data, memory::GuestBase() + state.streams[0].buffer + 4, 4);
        const uint8_t* at = memory::GuestBase() + memory::PhysicalToVirtual(data);
        first.assign(at, at + state.streams[0].stride);
    }
    drawFirstVertex.push_back(std::move(first));
}

// Static because the routines are plain functions without access to a fixture, so setup has to
// empty it for each test.
std::vector<std::string>& HookTest::RoutineCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void HookTest::SetUp() {
    GuestSpace::SetUp();
    ASSERT_TRUE(memory::Commit(VARIABLES, VARIABLES_BYTES, memory::PAGE_READWRITE));
    ASSERT_TRUE(memory::Commit(METHODS, 0x1000, memory::PAGE_READWRITE));
    // Cleared each time, since teardown leaves these pages committed with the last test's values.
    std::memset(At(VARIABLES), 0, VARIABLES_BYTES);
    gamecode::Tables tables;
    tables.mappings = ROUTINES;
    tables.mapping_count = 3;
    tables.code_base = 0x00010000;
    tables.code_end = 0x00400000;
    gamecode::Install(tables);
    SelectGuestTables(Edition::A);
    RoutineCalls().clear();
    backend = new HookBackend;
    ASSERT_TRUE(SetRenderer(backend));
    context.esp = Contiguous(0x10000) + 0x10000 - 64;
    setLogSink([this](int, std::string_view text) { log.emplace_back(text); });
    // Frames are drawn unless a test says otherwise.
    d3d::BeginFrame(false);
}

void HookTest::TearDown() {
    // The sink writes to this fixture's log, so it is removed before the fixture goes away.
    setLogSink({});
    delete TakeRenderer();
    // The variables stay: the vertical-blank thread a device creation started reads them until
    // the process ends, as in the programs.
    memory::Decommit(METHODS, 0x1000);
    GuestSpace::TearDown();
}

uint32_t HookTest::Call(X86Func hook, std::initializer_list<uint32_t> args, uint32_t ecx,
                        uint32_t edx) {
    const uint32_t before = context.esp;
    // Pushed last to first, which puts the first argument next to the return address. With two
    // arguments the pointer drops by 12 and the hook must raise it by 12.
    for (auto arg = args.end(); arg != args.begin();) {
        --arg;
        context.esp -= 4;
        Put(context.esp, *arg);
    }
    context.esp -= 4;
    Put(context.esp, RETURN);
    context.ecx = ecx;
    context.edx = edx;
    hook(context, memory::GuestBase());
    EXPECT_EQ(context.esp, before) << "the hook pops its return address and arguments";
    // Put back even after a failed check, so one wrong pop does not disturb later calls.
    context.esp = before;
    return context.eax;
}

uint32_t HookTest::Parameters(uint32_t width, uint32_t height, uint32_t count,
                              uint32_t depth_format) {
    const uint32_t p = Contiguous(4096);
    const uint32_t words[13] = {width,        height, 0x07, count, 0, 0, 0, 0, depth_format != 0,
                                depth_format, 0,      0,    0};
    Write(p, words, sizeof words);
    return p;
}

uint32_t HookTest::CreateDevice(uint32_t width, uint32_t height, uint32_t count,
                                uint32_t depth_format) {
    const uint32_t out = Contiguous(4096);
    Call(d3d::HookCreateDevice, {0, 1, 0, 0, Parameters(width, height, count, depth_format), out});
    return Get<uint32_t>(out);
}

} // namespace gpu::testing
