// Rollback over a bad network: two TQT processes play the test title's match with 80 ms lag, up
// to 40 ms jitter and 20 % loss each way, paced at 60 frames a second; the counters come from the
// games' own statistics lines, per 600 frames, and the user and system CPU a player spends.
// Nothing here plays the same match another way, so there is no peer to set beside it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

void BM_RollbackOverABadNetwork(benchmark::State& state) {
    const std::string extra = "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 TQT_TITLE_PACED=1 "
                              "TQT_TITLE_MATCH=" +
                              std::to_string(state.range(0)) +
                              " TQT_NET_TEST_FRAME_COST=" + std::to_string(state.range(1));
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
}
// Frames of 1200; an artificial cost in µs of every frame run, so the frames run again after a
// rollback make the next drawn frames late.
BENCHMARK(BM_RollbackOverABadNetwork)
    ->Args({1200, 0})
    ->Args({1200, 2500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
