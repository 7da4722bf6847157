// The play pages' heaviest refreshes: the queue statistics of a busy server (5,000 searchers)
// and a full leaderboard (100 rows). Each has a peer measured in the same run: the bare walk
// over the same JSON, and the same table filled with plain items.
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/pages/leaderboard_page.h"
#include "launcher/pages/queue_texts.h"
#include "launcher/rodado/server_client.h"

namespace {

// SEARCHERS is repeated in the benchmark names as 5000, and those names are matched as text
// further down, so a changed count means renaming in both places.
constexpr int SEARCHERS = 5000;
constexpr int ROWS = 100;
const char* GAMES[] = {"tqb", "tqko", "tqn"};

// The remainders by 3 and by 2 spread the players evenly over six game and queue pairs. Player 7,
// whose name the benchmark passes in, gets 7 % 3 = 1 and an odd index, so it waits in
// tqko/quorl/ranked.
QJsonArray searchers() {
    QJsonArray list;
    for (int i = 0; i < SEARCHERS; ++i) {
        const QString game = QString::fromLatin1(GAMES[i % 3]);
        list.append(QJsonObject{{"name", QStringLiteral("player%1").arg(i)},
                                {"game", game},
                                {"queue", game + (i % 2 ? "/quorl/ranked" : "/quorl/casual")}});
    }
    return list;
}

// The values fall or rise with the index but stay in range: the last row, i = 99, has rank 100,
// elo 1901, 50 - 49 = 1 win and 33 losses.
QJsonObject leaderboard() {
    QJsonArray rows;
    for (int i = 0; i < ROWS; ++i) {
        rows.append(QJsonObject{{"rank", i + 1},
                                {"name", QStringLiteral("player%1").arg(i)},
                                {"title", i < 10 ? "Gold" : "Iron"},
                                {"elo", 2000 - i},
                                {"wins", 50 - i / 2},
                                {"losses", i / 3},
                                {"respect", i},
                                {"ratings", i % 4}});
    }
    return {{"type", "leaderboard"}, {"game", "tqb"}, {"mode", "quorl"},
            {"by", "elo"},           {"rows", rows},  {"total", ROWS}};
}

// Filled by the reporter as results arrive and read by main after the runs; 0 means that benchmark
// did not run.
double g_statsNs = 0;
double g_walkNs = 0;
double g_fillNs = 0;
double g_plainNs = 0;

void BM_SearchersText5000(benchmark::State& state) {
    // Built before the loop, so the time covers only the text made from the list.
    const QJsonArray list = searchers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(searchersText(list, QStringLiteral("player7"), "tqb"));
    }
}
BENCHMARK(BM_SearchersText5000)->Unit(benchmark::kMillisecond);

// Peer: one pass over the same array collecting the names, joined once.
void BM_BareWalk5000(benchmark::State& state) {
    const QJsonArray list = searchers();
    for (auto _ : state) {
        QStringList names;
        for (const QJsonValue& value : list) {
            names.append(value.toObject().value(QLatin1String("name")).toString());
        }
        benchmark::DoNotOptimize(names.join(QStringLiteral(", ")));
    }
}
BENCHMARK(BM_BareWalk5000)->Unit(benchmark::kMillisecond);

void BM_FillLeaderboard(benchmark::State& state) {
    ServerClient client;
    // One page serves all iterations, so its construction is not timed and later passes refill a
    // page already showing the same rows.
    LeaderboardPage page(&client);
    page.setGameId("tqb");
    const QJsonObject answer = leaderboard();
    for (auto _ : state) {
        page.showLeaderboard(answer);
    }
}
BENCHMARK(BM_FillLeaderboard)->Unit(benchmark::kMillisecond);

// Peer: the same table, 100 rows of 8 plain items.
void BM_FillPlainTable(benchmark::State& state) {
    QTableWidget table(0, 8);
    for (auto _ : state) {
        // Resizes only on the first pass. Later passes replace items, and since the table owns
        // them, setItem also deletes the old ones within the timing.
        table.setRowCount(ROWS);
        for (int r = 0; r < ROWS; ++r) {
            for (int c = 0; c < 8; ++c) {
                table.setItem(r, c, new QTableWidgetItem(QString::number(r * 8 + c)));
            }
        }
    }
}
BENCHMARK(BM_FillPlainTable)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // This is the time per iteration in the benchmark's own unit, milliseconds for all
            // four here. The ratios hold only while both sides of a pair share a unit.
            const double ns = run.GetAdjustedRealTime();
            // Any name not matched below lands in g_plainNs, so another benchmark needs its own
            // branch.
            const std::string name = run.benchmark_name();
            (name == "BM_SearchersText5000" ? g_statsNs
             : name == "BM_BareWalk5000"    ? g_walkNs
             : name == "BM_FillLeaderboard" ? g_fillNs
                                            : g_plainNs) = ns;
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Settings go to the temporary folder, which is deleted when main returns.
    settings::open(dir.filePath("brux-launcher.ini"), dir.path());
    GameCatalog::instance().load();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A filtered run can leave a peer at 0, and the ratios divide by both peers.
    if (g_walkNs > 0 && g_plainNs > 0) {
        std::printf("searchers text / bare walk: %.2f\nleaderboard fill / plain table: %.2f\n",
                    g_statsNs / g_walkNs, g_fillNs / g_plainNs);
    }
    return 0;
}
