// Rollback over a bad network: two TQT processes play the test title's match with 80 ms lag, up
// to 40 ms jitter and 20 % loss each way, paced at 60 frames a second; the counters come from the
// games' own statistics lines, per 600 frames, and the user and system CPU a player spends. The
// long match runs on each page-tracking scheme of the rollback engine (mprotect, userfaultfd);
// the summary prints each scheme's system time beside its user time and the schemes side by side.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <regex>

#include "tests/netplay/two_games.h"

namespace {

using namespace two_games;

struct Figures {
    uint32_t frame = 0;
    uint32_t rollbacks = 0;
    uint32_t again = 0;
    uint32_t deepest = 0;
    double ms = 0;
    uint32_t late = 0;
    uint32_t late_after = 0;
};

// The last statistics line of a log.
Figures lastStatistics(const std::string& log) {
    static const std::regex line(
        "netplay: frame ([0-9]+): ([0-9]+) rollbacks, ([0-9]+) frames run again \\(deepest "
        "([0-9]+), ([0-9.]+) ms a rollback\\), ([0-9]+) frames late \\(([0-9]+) after a "
        "rollback\\)");
    Figures figures;
    for (std::sregex_iterator at(log.begin(), log.end(), line), end; at != end; ++at) {
        figures = {static_cast<uint32_t>(std::stoul((*at)[1])),
                   static_cast<uint32_t>(std::stoul((*at)[2])),
                   static_cast<uint32_t>(std::stoul((*at)[3])),
                   static_cast<uint32_t>(std::stoul((*at)[4])),
                   std::stod((*at)[5]),
                   static_cast<uint32_t>(std::stoul((*at)[6])),
                   static_cast<uint32_t>(std::stoul((*at)[7]))};
    }
    return figures;
}

const char* const SCHEMES[] = {"mprotect", "userfaultfd"};

struct PlayerCpu {
    double user_s = 0, sys_s = 0;
    uint32_t late = 0; // both players
    uint32_t frames = 0;
};
std::map<std::string, PlayerCpu> g_cpu; // by scheme, the matches without a frame cost

void BM_RollbackOverABadNetwork(benchmark::State& state) {
    const std::string scheme = SCHEMES[state.range(2)];
    // Each run names its scheme.
    const std::string extra =
        "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 TQT_TITLE_PACED=1 "
        "TQT_TITLE_MATCH=" +
        std::to_string(state.range(0)) +
        " TQT_NET_TEST_FRAME_COST=" + std::to_string(state.range(1)) +
        " BRUX_ROLLBACK_TRACKING=" + (state.range(2) == 0 ? "mprotect" : "userfaultfd");
    Figures figures[2];
    double user_s = 0, sys_s = 0;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        Side zero, one;
        Processes processes;
        processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                          one.install.spawn(one.env("rollback", 1, zero.port, extra))};
        if (!processes.waitAll(300s)) {
            state.SkipWithError("the match did not end");
            return;
        }
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        // Both players were reaped: half of the children's time is one player's.
        user_s = (seconds(after.ru_utime) - seconds(before.ru_utime)) / 2;
        sys_s = (seconds(after.ru_stime) - seconds(before.ru_stime)) / 2;
        figures[0] = lastStatistics(zero.install.log());
        figures[1] = lastStatistics(one.install.log());
        // The engine says when a game tracks by the watch, and when it falls back to mprotect.
        for (const Side* side : {&zero, &one}) {
            const std::string log = side->install.log();
            const bool watch =
                log.find("rollback: page tracking by userfaultfd") != std::string::npos &&
                log.find("rollback: page tracking by mprotect") == std::string::npos;
            if (watch != (state.range(2) == 1)) {
                state.SkipWithError(("a game did not track by " + scheme).c_str());
                return;
            }
        }
    }
    state.counters["player_user_s"] = user_s;
    state.counters["player_sys_s"] = sys_s;
    for (int side = 0; side < 2; ++side) {
        const Figures& f = figures[side];
        if (f.frame == 0) {
            state.SkipWithError("no statistics line");
            return;
        }
        const double per600 = 600.0 / f.frame;
        const std::string tag = side == 0 ? "0_" : "1_";
        state.counters[tag + "rollbacks/600"] = f.rollbacks * per600;
        state.counters[tag + "run_again/600"] = f.again * per600;
        state.counters[tag + "deepest"] = f.deepest;
        state.counters[tag + "ms/rollback"] = f.ms;
        state.counters[tag + "late/600"] = f.late * per600;
        state.counters[tag + "late_after_rollback/600"] = f.late_after * per600;
    }
    if (state.range(1) == 0) {
        g_cpu[scheme] = {user_s, sys_s, figures[0].late + figures[1].late, figures[0].frame};
    }
}
// Frames of the match; an artificial cost in µs of every frame run, so the frames run again after
// a rollback make the next drawn frames late; the scheme.
BENCHMARK(BM_RollbackOverABadNetwork)
    ->Args({3600, 0, 0})
    ->Args({3600, 0, 1})
    ->Args({1200, 2500, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

struct Summary {
    ~Summary() {
        if (g_cpu.empty()) {
            return;
        }
        std::printf("\none player's CPU over the match (system / user; late frames of both):\n");
        for (const auto& [scheme, cpu] : g_cpu) {
            std::printf("  %-12s %5u frames: user %6.2f s, sys %6.2f s, sys/user %.2fx, %u late\n",
                        scheme.c_str(), cpu.frames, cpu.user_s, cpu.sys_s,
                        cpu.user_s > 0 ? cpu.sys_s / cpu.user_s : 0, cpu.late);
        }
        const auto uffd = g_cpu.find("userfaultfd");
        const auto mprotect = g_cpu.find("mprotect");
        if (uffd != g_cpu.end() && mprotect != g_cpu.end() && mprotect->second.sys_s > 0 &&
            mprotect->second.user_s > 0) {
            std::printf("  userfaultfd against mprotect: sys %.2fx, user %.2fx, total %.2fx\n",
                        uffd->second.sys_s / mprotect->second.sys_s,
                        uffd->second.user_s / mprotect->second.user_s,
                        (uffd->second.sys_s + uffd->second.user_s) /
                            (mprotect->second.sys_s + mprotect->second.user_s));
        }
    }
} g_summary;

} // namespace
