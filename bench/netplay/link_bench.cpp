// The launcher link and the spectator feed beside their peers: command-to-status latency of the
// link thread against an inotify hand-off of the same files between two processes, on a quiet disk
// and while another writer flushes to it, feed records per second against bare sends of the same
// bytes, the queue of a stalled launcher, and a watcher's catch-up against the same match run
// without netplay.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/folder_watch/folder_watch.h"
#include "host/winsock/winsock.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/session.h"
#include "tests/files/temp_folder.h"
#include "tests/netplay/feed/feed_relay.h"

namespace {

namespace ws = host::winsock;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readLine(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

void sendCommand(const fs::path& command, const std::string& text) {
    const fs::path temporary = command.string() + ".new";
    std::ofstream(temporary, std::ios::binary) << text << "\n";
    fs::rename(temporary, command);
}

// Waits, watching the folder, until the status file holds `line`.
void waitForStatus(const fs::path& status, const std::string& line) {
    host::folder_watch::FolderWatch watch;
    watch.Open(status.parent_path().string(), status.filename().string());
    while (readLine(status) != line) {
        watch.Wait(2'000'000);
    }
}

// One command and its answer in milliseconds, the sender waiting the same way for either side.
double roundTrip(const fs::path& command, const fs::path& status, const std::string& verb) {
    const auto sent = Clock::now();
    sendCommand(command, verb);
    waitForStatus(status, "error bad command " + verb);
    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
}

// Another program using the disk: 4 MiB blocks written to a file in `folder` and flushed, over
// and over, until it is destroyed.
class DiskLoad {
public:
    explicit DiskLoad(const fs::path& folder)
        : m_path(folder / "disk_load.bin"), m_thread([this] { run(); }) {}
    ~DiskLoad() {
        m_stop = true;
        m_thread.join();
        fs::remove(m_path);
    }
    DiskLoad(const DiskLoad&) = delete;
    DiskLoad& operator=(const DiskLoad&) = delete;

private:
    void run() {
        constexpr size_t BLOCK = 4u << 20;
        constexpr off_t SPAN = 64 << 20;
        const std::vector<char> block(BLOCK, 'x');
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (off_t at = 0; fd >= 0 && !m_stop; at = (at + BLOCK) % SPAN) {
            if (pwrite(fd, block.data(), BLOCK, at) < 0) {
                break;
            }
            fdatasync(fd);
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    fs::path m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A start the link refuses at once: no game runs in this process, so its reply stays. The peer
// is a second process that hands the same files over with inotify and nothing else. Rounds of
// the two take turns, so that both meet the same load; the figures are medians.
void BM_LinkCommandToStatus(benchmark::State& state) {
    static FilesTempFolder folder;
    static const bool started = [] {
        setenv("BRUX_NET", "1", 1);
        setenv("BRUX_CMD", (folder.path / "cmd.txt").c_str(), 1);
        setenv("BRUX_STATUS", (folder.path / "status.txt").c_str(), 1);
        const bool on = launcher_link::Start();
        // The thread ends before the process's static objects go.
        std::atexit(launcher_link::Stop);
        // Children started later by other benchmarks must not join this link.
        for (const char* name : {"BRUX_NET", "BRUX_CMD", "BRUX_STATUS"}) {
            unsetenv(name);
        }
        return on;
    }();
    if (!started) {
        state.SkipWithError("the link did not start");
        return;
    }
    std::FILE* peer = popen((std::string(HANDOFF_PEER) + " " + folder.path.string()).c_str(), "r");
    char ready[16] = {};
    if (!peer || !std::fgets(ready, sizeof ready, peer)) {
        state.SkipWithError("the hand-off peer did not start");
        return;
    }
    std::optional<DiskLoad> load;
    if (state.range(0) != 0) {
        load.emplace(folder.path);
    }
    static int round = 0;
    std::vector<double> link_ms, peer_ms;
    for (auto _ : state) {
        const std::string verb = "verb" + std::to_string(++round);
        link_ms.push_back(roundTrip(folder.path / "cmd.txt", folder.path / "status.txt", verb));
        peer_ms.push_back(
            roundTrip(folder.path / "peer_cmd.txt", folder.path / "peer_status.txt", verb));
    }
    roundTrip(folder.path / "peer_cmd.txt", folder.path / "peer_status.txt", "quit");
    pclose(peer);
    const double link = median(link_ms), handoff = median(peer_ms);
    state.counters["link_ms"] = link;
    state.counters["inotify_handoff_ms"] = handoff;
    state.counters["ratio"] = link / handoff;
}
BENCHMARK(BM_LinkCommandToStatus)
    ->ArgName("disk_load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// A player's feed session on a loopback listener of its own.
struct FeedBench {
    ws::Socket listener = ws::NO_SOCKET;
    ws::Socket launcher = ws::NO_SOCKET;
    FeedBench() {
        int error = 0;
        listener = ws::ListenTcp({ws::LOOPBACK, 0}, 1, error);
        ws::Address local;
        ws::LocalAddress(listener, local);
        netplay::CloseFeed();
        netplay::Session& s = netplay::session();
        s = netplay::Session{};
        s.active = true;
        s.feed_on = true;
        s.feed = local;
        for (int i = 0; i < 2000 && launcher == ws::NO_SOCKET; ++i) {
            netplay::ServiceFeed();
            launcher = ws::Accept(listener, nullptr, error);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FeedBench() {
        netplay::CloseFeed();
        netplay::session() = netplay::Session{};
        ws::Close(launcher);
        ws::Close(listener);
    }
};

netplay::Message inputsRecord() {
    netplay::Message message;
    netplay::BuildHeader(message, netplay::FEED_INPUTS, 0, 1);
    netplay::Put32(message, 0);
    netplay::Put8(message, 100);
    for (int i = 0; i < 100; ++i) {
        netplay::Put32(message, static_cast<uint32_t>(i));
        netplay::Put32(message, netplay::NEUTRAL_STICKS);
    }
    return message;
}

// Reads and counts what arrives until `bytes` came.
void drain(ws::Socket socket, size_t bytes) {
    static uint8_t block[1 << 16];
    size_t got = 0;
    while (got < bytes) {
        int error = 0;
        const long n = ws::Receive(socket, block, sizeof block, error);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || error != ws::WSAEWOULDBLOCK) {
            return;
        }
    }
}

void BM_FeedRecordsPerSecond(benchmark::State& state) {
    FeedBench bench;
    const netplay::Message record = inputsRecord();
    const size_t record_bytes = static_cast<size_t>(record.length) + 2;
    constexpr size_t BATCH = 64;
    if (bench.launcher == ws::NO_SOCKET) {
        state.SkipWithError("the feed did not connect");
        return;
    }
    std::thread reader;
    size_t records = 0;
    const auto feed_start = Clock::now();
    for (auto _ : state) {
        reader = std::thread(drain, bench.launcher, BATCH * record_bytes);
        for (size_t i = 0; i < BATCH; ++i) {
            netplay::FeedSend(record);
            netplay::ServiceFeed();
        }
        while (!netplay::session().feed_queue.empty()) {
            netplay::ServiceFeed();
        }
        reader.join();
        records += BATCH;
    }
    const double feed_rate = static_cast<double>(records) /
                             std::chrono::duration<double>(Clock::now() - feed_start).count();
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    // The peer: the same bytes through bare sends on a connection of their own.
    int error = 0;
    const ws::Socket listener = ws::ListenTcp({ws::LOOPBACK, 0}, 1, error);
    ws::Address local;
    ws::LocalAddress(listener, local);
    const ws::Socket sender = ws::ConnectTcp(local, error);
    ws::Socket receiver = ws::NO_SOCKET;
    for (int i = 0; i < 2000 && receiver == ws::NO_SOCKET; ++i) {
        receiver = ws::Accept(listener, nullptr, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<uint8_t> bytes(record_bytes);
    bytes[0] = static_cast<uint8_t>(record.length);
    bytes[1] = static_cast<uint8_t>(record.length >> 8);
    std::memcpy(bytes.data() + 2, record.data, static_cast<size_t>(record.length));
    const auto start = Clock::now();
    constexpr size_t BARE_RECORDS = 20000;
    reader = std::thread(drain, receiver, BARE_RECORDS * record_bytes);
    for (size_t i = 0; i < BARE_RECORDS && receiver != ws::NO_SOCKET; ++i) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const long n = ws::Send(sender, bytes.data() + sent, bytes.size() - sent, error);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (error != ws::WSAEWOULDBLOCK) {
                break;
            }
        }
    }
    reader.join();
    const double bare_rate =
        BARE_RECORDS / std::chrono::duration<double>(Clock::now() - start).count();
    ws::Close(sender);
    ws::Close(receiver);
    ws::Close(listener);
    state.counters["bare_records_per_s"] = bare_rate;
    state.counters["ratio"] = feed_rate / bare_rate;
}
BENCHMARK(BM_FeedRecordsPerSecond)->Unit(benchmark::kMicrosecond);

// A launcher that accepts and never reads: the queue grows up to its limit, then drops.
void BM_FeedQueueWithAStalledLauncher(benchmark::State& state) {
    FeedBench bench;
    if (bench.launcher == ws::NO_SOCKET) {
        state.SkipWithError("the feed did not connect");
        return;
    }
    const netplay::Message record = inputsRecord();
    size_t most = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            netplay::FeedSend(record);
            netplay::ServiceFeed();
        }
        most = std::max(most, netplay::session().feed_bytes);
    }
    state.counters["queued_bytes"] = static_cast<double>(netplay::session().feed_bytes);
    state.counters["queue_limit"] = static_cast<double>(netplay::FEED_QUEUE_LIMIT);
    state.counters["most_queued"] = static_cast<double>(most);
}
BENCHMARK(BM_FeedQueueWithAStalledLauncher)->Iterations(3)->Unit(benchmark::kMillisecond);

// Seconds between the first and last "title: frame N" lines of a log, and their frames.
bool titlePace(const std::string& log, double& seconds, double& frames) {
    static const std::regex line(R"(\[\s*([0-9.]+)\] title: frame ([0-9]+))");
    double first_time = -1, last_time = 0, first_frame = 0, last_frame = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        const double time = std::stod((*it)[1]);
        const double frame = std::stod((*it)[2]);
        if (first_time < 0) {
            first_time = time;
            first_frame = frame;
        }
        last_time = time;
        last_frame = frame;
    }
    seconds = last_time - first_time;
    frames = last_frame - first_frame;
    return first_time >= 0 && seconds > 0;
}

// The watcher joins when the players are done, so it runs the whole match catching up.
void BM_WatcherCatchUp(benchmark::State& state) {
    constexpr uint32_t FRAMES = 3000;
    for (auto _ : state) {
        feed_test::WatchedMatch match(FRAMES, FRAMES);
        if (!match.processes.waitAll(std::chrono::seconds(300))) {
            state.SkipWithError("the match did not end");
            return;
        }
        double seconds = 0, frames = 0;
        if (!titlePace(match.watcher.log(), seconds, frames)) {
            state.SkipWithError("no frame lines in the watcher's log");
            return;
        }
        state.counters["watcher_frames_per_s"] = frames / seconds;
        // The peer: the same match without netplay, as fast as the title runs it alone.
        TqtInstall alone;
        alone.run("TQT_TITLE_INPUT_SEED=101 TQT_TITLE_MATCH=" + std::to_string(FRAMES), 120);
        if (titlePace(alone.log(), seconds, frames)) {
            state.counters["offline_frames_per_s"] = frames / seconds;
            state.counters["ratio"] = state.counters["watcher_frames_per_s"] / (frames / seconds);
        }
    }
}
BENCHMARK(BM_WatcherCatchUp)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
