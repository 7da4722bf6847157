/*
 * Turns each renderer call into a Call entry with its arguments widened to 64 bits and its
 * pointed-to data copied, so the log stays valid after the caller's buffers are gone. Where the
 * interface has a default answer, the override logs the call and returns what Backend gives. The
 * device state passed to Clear and Draw is not recorded. Tests compare entries by position, so
 * argument order and the moment of logging are part of the contract.
 */
#include "tests/gpu/call_log_backend.h"

#include <cstring>

namespace gpu::testing {

namespace {

// `count` is in elements, not bytes. A null pointer or a zero count gives an empty vector.
template <class T>
std::vector<uint8_t> BytesOf(const T* p, uint64_t count) {
    std::vector<uint8_t> out;
    if (p != nullptr && count != 0) {
        out.resize(count * sizeof(T));
        std::memcpy(out.data(), p, out.size());
    }
    return out;
}

// Keeps the exact bits instead of converting the value, so 1.0f becomes 0x3F800000 and not 1.
uint64_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

} // namespace

std::vector<uint64_t> Words(const SurfaceRef& s) {
    return {s.header, s.data, s.format, s.size};
}

// A test can set initResult to false to play a renderer that fails to start; the call is logged
// either way.
bool CallLogBackend::Init(uint32_t width, uint32_t height) {
    calls.push_back({"Init", {width, height}, {}});
    return initResult;
}

// Each rectangle is four values, so two rectangles copy 8 values, 32 bytes. The count is widened
// before the multiplication so that it cannot wrap at 32 bits. The pointer is logged as 0 or 1,
// since an address would differ between runs.
void CallLogBackend::Clear(const DeviceState&, uint32_t rect_count, const int32_t* rects,
                           uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
    calls.push_back({"Clear",
                     {rect_count, rects != nullptr, flags, colour, FloatBits(z), stencil},
                     BytesOf(rects, rects ? uint64_t{rect_count} * 4 : 0)});
}

// The flag tells a null index pointer from a non-null one with a count of 0, as both leave the
// bytes empty.
void CallLogBackend::Draw(const DeviceState&, uint32_t primitive, uint32_t start_vertex,
                          uint32_t count, const uint16_t* indices) {
    calls.push_back({"Draw",
                     {primitive, start_vertex, count, indices != nullptr},
                     BytesOf(indices, indices ? count : 0)});
}

// Gives eleven arguments: source at 0 to 3, destination at 4 to 7, then the count, rects and
// points. The last two are plain 32-bit numbers here, so nothing is read through them.
void CallLogBackend::CopyRects(const SurfaceRef& source, const SurfaceRef& destination,
                               uint32_t rect_count, uint32_t rects, uint32_t points) {
    std::vector<uint64_t> args = Words(source);
    for (uint64_t w : Words(destination)) {
        args.push_back(w);
    }
    args.insert(args.end(), {rect_count, rects, points});
    calls.push_back({"CopyRects", args, {}});
}

void CallLogBackend::Present(const SurfaceRef& frame) {
    calls.push_back({"Present", Words(frame), {}});
}
void CallLogBackend::ReadBack(uint32_t data, uint32_t bytes) {
    calls.push_back({"ReadBack", {data, bytes}, {}});
}
void CallLogBackend::LockNoOverwrite(uint32_t data) {
    calls.push_back({"LockNoOverwrite", {data}, {}});
}
bool CallLogBackend::HasFinishedCopy(uint32_t data) {
    calls.push_back({"HasFinishedCopy", {data}, {}});
    return Backend::HasFinishedCopy(data);
}
void CallLogBackend::PrepareLateCopy(uint32_t data) {
    calls.push_back({"PrepareLateCopy", {data}, {}});
}
void CallLogBackend::Flush() {
    calls.push_back({"Flush", {}, {}});
}
// Reads a fixed 768 bytes from a non-null ramp, so the caller must supply that many.
void CallLogBackend::SetGammaRamp(const uint8_t* ramp) {
    calls.push_back({"SetGammaRamp", {}, BytesOf(ramp, ramp ? 768 : 0)});
}
void CallLogBackend::ClearReports() {
    calls.push_back({"ClearReports", {}, {}});
}
void CallLogBackend::GetReport(uint32_t report) {
    calls.push_back({"GetReport", {report}, {}});
}
// The default runs first because the number it returns is the argument to log.
uint32_t CallLogBackend::InsertFence() {
    const uint32_t fence = Backend::InsertFence();
    calls.push_back({"InsertFence", {fence}, {}});
    return fence;
}
bool CallLogBackend::IsFencePending(uint32_t fence) {
    calls.push_back({"IsFencePending", {fence}, {}});
    return Backend::IsFencePending(fence);
}
// Only logs and returns at once, without asking the default.
void CallLogBackend::BlockOnFence(uint32_t fence) {
    calls.push_back({"BlockOnFence", {fence}, {}});
}
bool CallLogBackend::IsResourceBusy(uint32_t header) {
    calls.push_back({"IsResourceBusy", {header}, {}});
    return Backend::IsResourceBusy(header);
}
void CallLogBackend::BlockOnResource(uint32_t header) {
    calls.push_back({"BlockOnResource", {header}, {}});
}
// Logged before the default runs, since the default calls InsertFence and BlockOnFence on this
// object and their entries must follow this one.
void CallLogBackend::BlockUntilIdle() {
    calls.push_back({"BlockUntilIdle", {}, {}});
    Backend::BlockUntilIdle();
}

std::vector<std::string> CallLogBackend::Names() const {
    std::vector<std::string> names;
    for (const Call& c : calls) {
        names.push_back(c.name);
    }
    return names;
}

} // namespace gpu::testing
