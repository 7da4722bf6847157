/*
 * Turns running counters into the three text lines of the perf report. Difference subtracts two
 * snapshots to get the work of one window, and FormatPerfReport divides that work by the window's
 * frames. Nothing is kept between calls, so the caller holds the snapshots and measures the
 * elapsed time.
 */
#include "runtime/gpu/renderer/perf_report.h"

#include "runtime/gpu/shaders/format_string.h"

namespace gpu {

namespace {

constexpr double NS_PER_MS = 1e6;
constexpr double BYTES_PER_MB = 1048576.0;

} // namespace

// Fields are subtracted one by one, unsigned, so `later` must be the newer snapshot or the results
// wrap to huge values. A field added to RendererSample needs its line here, or its difference
// stays 0.
RendererSample Difference(const RendererSample& later, const RendererSample& earlier) {
    RendererSample d;
    d.drawNs = later.drawNs - earlier.drawNs;
    d.assemblyNs = later.assemblyNs - earlier.assemblyNs;
    d.bindNs = later.bindNs - earlier.bindNs;
    d.checkNs = later.checkNs - earlier.checkNs;
    d.uploadNs = later.uploadNs - earlier.uploadNs;
    d.compileNs = later.compileNs - earlier.compileNs;
    d.clearNs = later.clearNs - earlier.clearNs;
    d.copyNs = later.copyNs - earlier.copyNs;
    d.syncNs = later.syncNs - earlier.syncNs;
    d.presentNs = later.presentNs - earlier.presentNs;
    d.swapNs = later.swapNs - earlier.swapNs;
    d.waitNs = later.waitNs - earlier.waitNs;
    d.draws = later.draws - earlier.draws;
    d.rawDraws = later.rawDraws - earlier.rawDraws;
    d.vertices = later.vertices - earlier.vertices;
    d.uploadBytes = later.uploadBytes - earlier.uploadBytes;
    d.overflows = later.overflows - earlier.overflows;
    d.checks = later.checks - earlier.checks;
    d.hashedBytes = later.hashedBytes - earlier.hashedBytes;
    d.textureUploads = later.textureUploads - earlier.textureUploads;
    d.textureUploadBytes = later.textureUploadBytes - earlier.textureUploadBytes;
    d.newTextures = later.newTextures - earlier.newTextures;
    d.newTargets = later.newTargets - earlier.newTargets;
    d.targetUploads = later.targetUploads - earlier.targetUploads;
    d.shrinks = later.shrinks - earlier.shrinks;
    d.readBacks = later.readBacks - earlier.readBacks;
    d.lateCopies = later.lateCopies - earlier.lateCopies;
    d.shaders = later.shaders - earlier.shaders;
    d.pipelines = later.pipelines - earlier.pipelines;
    return d;
}

std::array<std::string, 3> FormatPerfReport(const RendererSample& r, const TitleThreadSample& t,
                                            uint64_t frames, double elapsed_ms) {
    // A window without frames divides by 1, so its per-frame figures become the window's totals
    // instead of a division by zero.
    const double f = frames ? static_cast<double>(frames) : 1.0;
    // 120,000,000 ns over 60 frames is 120 ms, shown as 2.00 per frame.
    const auto ms = [&](uint64_t ns) { return static_cast<double>(ns) / NS_PER_MS / f; };
    const auto per = [&](uint64_t n) { return static_cast<double>(n) / f; };
    const auto mb = [&](uint64_t bytes) { return static_cast<double>(bytes) / BYTES_PER_MB / f; };
    // Only the five top-level times are added. Assembly, bind, check, upload, compile, swap and
    // wait are printed as parts of draw or present and would count twice.
    const double host = ms(r.copyNs + r.drawNs + r.clearNs + r.presentNs + r.syncNs);
    std::array<std::string, 3> lines;
    // 60 frames in 1000 ms print 60.0 fps and 16.67 ms/frame; with 5 ms of host time, "other" is
    // the remaining 11.67. Arguments must keep the order of the format's labels.
    lines[0] = FormatString(
        "perf: %.1f fps %.2f ms/frame | host %.2f (draw %.2f: assemble %.2f bind %.2f [check "
        "%.2f, upload %.2f] compile %.2f; clear %.2f copy %.2f sync %.2f present %.2f [swap %.2f "
        "wait %.2f]) other %.2f",
        elapsed_ms > 0 ? f * 1000.0 / elapsed_ms : 0.0, elapsed_ms / f, host, ms(r.drawNs),
        ms(r.assemblyNs), ms(r.bindNs), ms(r.checkNs), ms(r.uploadNs), ms(r.compileNs),
        ms(r.clearNs), ms(r.copyNs), ms(r.syncNs), ms(r.presentNs), ms(r.swapNs), ms(r.waitNs),
        elapsed_ms / f - host);
    // The labels depend on the index order of waitNs: 0 read-back, 1 resource, 2 fence, 3 flush, 4
    // copy, 5 next frame. Reordering the array means reordering this text.
    lines[1] = FormatString(
        "perf: title thread per frame: recording %.2f ms, waiting %.2f ms (%.1f waits: read-back "
        "%.2f resource %.2f fence %.2f flush %.2f copy %.2f, next frame %.2f) | read-backs waited "
        "for: %.1f lock, %.1f NOOVERWRITE",
        ms(t.recordingNs), ms(t.waitingNs), per(t.waits), ms(t.waitNs[0]), ms(t.waitNs[1]),
        ms(t.waitNs[2]), ms(t.waitNs[3]), ms(t.waitNs[4]), ms(t.waitNs[5]), per(t.lockReadBacks),
        per(t.noOverwriteReadBacks));
    // Shaders and pipelines are printed as whole-window totals, not per frame; the casts make them
    // match %llu whatever type uint64_t is. Vertices are in thousands: 6,000,000 over 60 frames
    // print as 100k.
    lines[2] = FormatString(
        "perf: per frame %.0f draws (%.0f raw) %.0fk verts %.1f MB upload %.1f overflow | %.0f "
        "checks %.2f MB hashed | %.1f tex uploads %.2f MB, %.1f new tex, %.1f new targets, %.1f "
        "target uploads, %.1f shrinks, %.1f read-backs %.1f late | %llu shaders %llu psos this "
        "second",
        per(r.draws), per(r.rawDraws), per(r.vertices) / 1000.0, mb(r.uploadBytes),
        per(r.overflows), per(r.checks), mb(r.hashedBytes), per(r.textureUploads),
        mb(r.textureUploadBytes), per(r.newTextures), per(r.newTargets), per(r.targetUploads),
        per(r.shrinks), per(r.readBacks), per(r.lateCopies),
        static_cast<unsigned long long>(r.shaders), static_cast<unsigned long long>(r.pipelines));
    return lines;
}

} // namespace gpu
