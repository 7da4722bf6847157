// Rollback over a bad network: two TQT processes play the test title's match with 80 ms lag, up
// to 40 ms jitter and 20 % loss each way, paced at 60 frames a second; the counters come from the
// games' own statistics lines, per 600 frames, and the user and system CPU a player spends. The
// long match runs on each page-tracking scheme of the rollback engine (mprotect, userfaultfd);
// the summary prints each scheme's system time beside its user time and the schemes side by side.
// The title draws every frame; one pair of matches sets its CPU beside the same match undrawn.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

// One player's CPU over a match of two: half of what the reaped children spent.
struct PlayerTimes {
    double user_s = 0, sys_s = 0;
};

// Plays one match of the two sides to its end; false when it did not end in 300 s.
bool playMatch(Side& zero, Side& one, const std::string& extra, PlayerTimes& times) {
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                      one.install.spawn(one.env("rollback", 1, zero.port, extra))};
    if (!processes.waitAll(300s)) {
        return false;
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    times.user_s = (seconds(after.ru_utime) - seconds(before.ru_utime)) / 2;
    times.sys_s = (seconds(after.ru_stime) - seconds(before.ru_stime)) / 2;
    return true;
}

struct PlayerCpu {
    double user_s = 0, sys_s = 0;
    uint32_t late = 0; // both players
    uint32_t frames = 0;
};
std::map<std::string, PlayerCpu> g_cpu; // by scheme, the matches without a frame cost

void BM_RollbackOverABadNetwork(benchmark::State& state) {
    const std::string scheme = SCHEMES[state.range(2)];
    // Each run names its scheme. Undrawn, as the page tracking's runs below: the renderer's CPU on
    // the software device would drown what the schemes cost (the drawn match is measured apart).
    const std::string extra =
        "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 TQT_TITLE_PACED=1 TQT_TITLE_NO_DRAW=1 "
        "TQT_TITLE_MATCH=" +
        std::to_string(state.range(0)) +
        " TQT_NET_TEST_FRAME_COST=" + std::to_string(state.range(1)) +
        " BRUX_ROLLBACK_TRACKING=" + (state.range(2) == 0 ? "mprotect" : "userfaultfd");
    Figures figures[2];
    PlayerTimes times;
    for (auto _ : state) {
        Side zero, one;
        if (!playMatch(zero, one, extra, times)) {
            state.SkipWithError("the match did not end");
            return;
        }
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
    state.counters["player_user_s"] = times.user_s;
    state.counters["player_sys_s"] = times.sys_s;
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
        g_cpu[scheme] = {times.user_s, times.sys_s, figures[0].late + figures[1].late,
                         figures[0].frame};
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

// --- drawing ---------------------------------------------------------------------------------
// The same match with the title drawing every frame and without (TQT_TITLE_NO_DRAW, paced by the
// title itself instead of the swap): a player's CPU a frame, the renderer's part of it in the
// ratio.

constexpr int DRAWN_FRAMES = 1200;
std::map<bool, double> g_drawn_cpu_us; // drawing on -> one player's CPU a frame

void BM_DrawnMatch(benchmark::State& state) {
    const bool drawn = state.range(0) != 0;
    const std::string extra =
        "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 TQT_TITLE_PACED=1 TQT_TITLE_MATCH=" +
        std::to_string(DRAWN_FRAMES) + (drawn ? "" : " TQT_TITLE_NO_DRAW=1");
    double cpu_us = 0;
    for (auto _ : state) {
        Side zero, one;
        PlayerTimes times;
        if (!playMatch(zero, one, extra, times)) {
            state.SkipWithError("the match did not end");
            return;
        }
        if (lastStatistics(zero.install.log()).frame == 0) {
            state.SkipWithError("no statistics line");
            return;
        }
        cpu_us = (times.user_s + times.sys_s) / DRAWN_FRAMES * 1e6;
    }
    g_drawn_cpu_us[drawn] = cpu_us;
    state.counters["player_cpu_us_per_frame"] = cpu_us;
}
BENCHMARK(BM_DrawnMatch)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

struct DrawnSummary {
    ~DrawnSummary() {
        const auto on = g_drawn_cpu_us.find(true);
        const auto off = g_drawn_cpu_us.find(false);
        if (on == g_drawn_cpu_us.end() || off == g_drawn_cpu_us.end()) {
            return;
        }
        std::printf("\none player's CPU a frame, %d frames: drawing %.1f us, not drawing %.1f us, "
                    "%.2fx\n",
                    DRAWN_FRAMES, on->second, off->second,
                    off->second > 0 ? on->second / off->second : 0);
    }
} g_drawn_summary;

// --- a synthetic game ------------------------------------------------------------------------
// The same match with the title writing 5, 50, 256 or 1,024 pages of its own each fight frame
// (TQT_TITLE_DIRTY_PAGES, every other page of a block in the window), on each scheme: a player's
// CPU a frame and its resident memory (the peak of both players, sampled while they play).

struct SyntheticMatch {
    double cpu_us = 0, sys_us = 0; // one player's, a frame
    double rss_mb = 0, pss_mb = 0;
    uint32_t late = 0;
};
std::map<std::pair<int, std::string>, SyntheticMatch> g_synthetic;

constexpr int SYNTHETIC_FRAMES = 900;

// Rss and Pss of a running process, in MB; zeros once it is gone.
std::pair<double, double> residentOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double rss = 0, pss = 0;
    std::string key;
    double kb = 0;
    std::string unit;
    while (rollup >> key) {
        if (key == "Rss:" && rollup >> kb >> unit) {
            rss = kb / 1024;
        } else if (key == "Pss:" && rollup >> kb >> unit) {
            pss = kb / 1024;
        }
    }
    return {rss, pss};
}

void BM_SyntheticGameMatch(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string scheme = SCHEMES[state.range(1)];
    const std::string extra =
        "TQT_NET_LAG=80 TQT_NET_JITTER=40 TQT_NET_LOSS=20 TQT_TITLE_PACED=1 TQT_TITLE_NO_DRAW=1 "
        "TQT_TITLE_MATCH=" +
        std::to_string(SYNTHETIC_FRAMES) + " TQT_TITLE_DIRTY_PAGES=" + std::to_string(pages) +
        " BRUX_ROLLBACK_TRACKING=" + scheme;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    SyntheticMatch figures;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        Side zero, one;
        Processes processes;
        processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                          one.install.spawn(one.env("rollback", 1, zero.port, extra))};
        const auto give_up = std::chrono::steady_clock::now() + 300s;
        while (!processes.pids.empty() && std::chrono::steady_clock::now() < give_up) {
            for (const pid_t pid : processes.pids) {
                const auto [rss, pss] = residentOf(pid);
                figures.rss_mb = std::max(figures.rss_mb, rss);
                figures.pss_mb = std::max(figures.pss_mb, pss);
            }
            for (auto pid = processes.pids.begin(); pid != processes.pids.end();) {
                pid = waitpid(*pid, nullptr, WNOHANG) == *pid ? processes.pids.erase(pid) : pid + 1;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (!processes.pids.empty()) {
            state.SkipWithError("the match did not end");
            return;
        }
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        for (const Side* side : {&zero, &one}) {
            const bool watch = side->install.log().find("rollback: page tracking by userfaultfd") !=
                               std::string::npos;
            if (watch != (scheme == "userfaultfd")) {
                state.SkipWithError(("a game did not track by " + scheme).c_str());
                return;
            }
        }
        const Figures f0 = lastStatistics(zero.install.log());
        const Figures f1 = lastStatistics(one.install.log());
        if (f0.frame == 0 || f1.frame == 0) {
            state.SkipWithError("no statistics line");
            return;
        }
        // The whole run of a player (its start and the meeting too) over the match's frames.
        const double frames = SYNTHETIC_FRAMES;
        figures.cpu_us = (seconds(after.ru_utime) - seconds(before.ru_utime) +
                          seconds(after.ru_stime) - seconds(before.ru_stime)) /
                         2 / frames * 1e6;
        figures.sys_us = (seconds(after.ru_stime) - seconds(before.ru_stime)) / 2 / frames * 1e6;
        figures.late = f0.late + f1.late;
    }
    g_synthetic[{pages, scheme}] = figures;
    state.counters["player_cpu_us_per_frame"] = figures.cpu_us;
    state.counters["player_rss_mb"] = figures.rss_mb;
}
BENCHMARK(BM_SyntheticGameMatch)
    ->ArgsProduct({{5, 50, 256, 1024}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

struct SyntheticSummary {
    ~SyntheticSummary() {
        if (g_synthetic.empty()) {
            return;
        }
        std::printf("\nsynthetic game, one player's CPU a frame and the players' peak resident "
                    "memory, userfaultfd beside mprotect:\n");
        for (const int pages : {5, 50, 256, 1024}) {
            const auto mp = g_synthetic.find({pages, "mprotect"});
            const auto uf = g_synthetic.find({pages, "userfaultfd"});
            if (mp == g_synthetic.end() || uf == g_synthetic.end()) {
                continue;
            }
            const SyntheticMatch& m = mp->second;
            const SyntheticMatch& u = uf->second;
            std::printf("  %4d pages: CPU mprotect %7.1f us (sys %7.1f), userfaultfd %7.1f us "
                        "(sys %7.1f), %.2fx; rss %5.1f / %5.1f MB, %.2fx; pss %5.1f / %5.1f MB; "
                        "late %u / %u\n",
                        pages, m.cpu_us, m.sys_us, u.cpu_us, u.sys_us,
                        m.cpu_us > 0 ? u.cpu_us / m.cpu_us : 0, m.rss_mb, u.rss_mb,
                        m.rss_mb > 0 ? u.rss_mb / m.rss_mb : 0, m.pss_mb, u.pss_mb, m.late, u.late);
        }
    }
} g_synthetic_summary;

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
