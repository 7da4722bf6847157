#pragma once

// The graphics hooks over a real guest space: edition A's variables committed, the title's
// reference routines as translated functions that record their calls, a guest stack, and a
// renderer that records what it is asked.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/guest_tables.h"
#include "runtime/shell/x86_context.h"
#include "tests/fixtures/edition/guest_memory.h"
#include "tests/gpu/call_log_backend.h"

namespace gpu::testing {

// The recording renderer, also noting stream 0 and the first vertex bytes of every draw.
class HookBackend : public CallLogBackend {
public:
    void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t count,
              const uint16_t* indices) override;
    std::vector<StreamSource> drawStreams;
    std::vector<std::vector<uint8_t>> drawFirstVertex;
};

class HookTest : public GuestSpace {
public:
    // The reference routines' calls in order: "add <header>", "release <header>", "created".
    static std::vector<std::string>& RoutineCalls();

protected:
    void SetUp() override;
    void TearDown() override;

    // Calls a hook as the title does: stdcall arguments, a return address; checks the pop.
    uint32_t Call(X86Func hook, std::initializer_list<uint32_t> args, uint32_t ecx = 0,
                  uint32_t edx = 0);
    // The present parameters {width, height, format, count, ..., auto depth, depth format}.
    uint32_t Parameters(uint32_t width, uint32_t height, uint32_t count, uint32_t depth_format);
    // Device creation with those parameters; the out pointer's value.
    uint32_t CreateDevice(uint32_t width = 640, uint32_t height = 480, uint32_t count = 1,
                          uint32_t depth_format = 0x2A);
    std::vector<std::string> Names() const { return backend->Names(); }

    const GuestVariables& vars = GuestTablesFor(Edition::A).variables;
    HookBackend* backend = nullptr;
    X86Context context;
    std::vector<std::string> log;
};

} // namespace gpu::testing
