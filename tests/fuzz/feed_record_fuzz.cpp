// A watcher's feed reader over a byte stream: the first bytes choose the session's phase, match
// and frame, the rest is read as records; whatever comes, no player stores more than the records
// a message holds, and only a partial record, or an inputs or check record reaching further ahead
// than a watcher stores, stays for later.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace netplay;
    static const bool quiet = (setLogSink([](int, std::string_view) {}), true);
    (void)quiet;
    if (size < 4) {
        return -1;
    }
    Session& s = session();
    s = Session{};
    s.active = true;
    s.watching = true;
    s.phase = data[0] & 1 ? PHASE_ROLLBACK : PHASE_CONFIGURED;
    s.match = data[1] & 3;
    s.current = uint32_t{data[2]} << 16 | uint32_t{data[3]} << 4;
    ResetWatchPlayers();
    std::vector<uint8_t> input(data + 4, data + size);
    const size_t before = input.size();
    TakeFeedRecords(input);
    if (input.size() > before) {
        std::abort();
    }
    const size_t length = input.size() >= 2 ? size_t{input[0]} | size_t{input[1]} << 8 : 0;
    if (input.size() >= 2 && input.size() - 2 >= length) {
        // A whole record left at the front: it must be one held back, far ahead of this frame.
        MessageHeader header;
        const uint8_t* record = input.data() + 2;
        uint32_t frame = 0;
        if (length >= 12) {
            std::memcpy(&frame, record + 8, 4);
        }
        const bool far = uint64_t{frame} + 100 > uint64_t{s.current} + FEED_FRAMES_AHEAD;
        if (!ReadHeader(record, length, header) || length < 13 || !far ||
            (header.type != FEED_INPUTS && header.type != FEED_CHECK)) {
            std::abort();
        }
    }
    for (const WatchPlayer& player : feedLink().players) {
        if (player.picks.size() > MAX_PICKS || player.setup.size() > 255 ||
            player.inputs.size() > before / 8) {
            std::abort();
        }
    }
    s = Session{};
    return 0;
}
