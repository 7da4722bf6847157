// The desync detail: after the first desync of a match both games exchange their check records
// of the 30 frames before it and the piece hashes of the first differing frame, and each writes
// one report naming that frame, the check blocks and the 64-byte pieces that differ.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/netplay/session.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

namespace netplay {

namespace {

// Stands for "no such frame", since 0 is a real frame number.
constexpr uint32_t NONE = 0xFFFFFFFF;
constexpr int64_t REPORT_AFTER_NS = 2'000'000'000;
constexpr int64_t RESEND_RECORDS_NS = 250'000'000;
constexpr size_t PIECE_LINES = 12;
// Thirty hashes of four digits make 120 characters a line.
constexpr size_t PIECES_A_GROUP = 30;
constexpr size_t PC_TEXT_CHARS = 179;
constexpr size_t BLOCK_LIST_CHARS = 140;

// Text beyond 511 characters is cut.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char text[512];
    va_list values;
    va_start(values, pattern);
    std::vsnprintf(text, sizeof text, pattern, values);
    va_end(values);
    return text;
}

// The piece messages are built from the bytes alone, so the addresses are left behind.
std::vector<std::vector<uint8_t>> blockBytes(const CheckRecord& record) {
    std::vector<std::vector<uint8_t>> blocks;
    blocks.reserve(record.blocks.size());
    for (const CheckRecord::Block& block : record.blocks) {
        blocks.push_back(block.bytes);
    }
    return blocks;
}

// Null when the frame was not kept. The pointer leads into d.records and is good until
// StartDesyncDetail resets the state.
const CheckRecord* copyOf(const DesyncState& d, uint32_t frame) {
    const auto found = d.records.find(frame);
    return found != d.records.end() ? &found->second : nullptr;
}

// Sends nothing when this game kept no record or no blocks for the frame. The other game then does
// not get its pieces complete, and the time limit ends its wait.
void sendPieces(uint32_t frame) {
    Session& s = session();
    const CheckRecord* copy = copyOf(s.detail, frame);
    if (!copy || copy->blocks.empty()) {
        return;
    }
    for (const Message& message : BuildDesyncPieces(static_cast<uint8_t>(s.side), s.match,
                                                    s.detail.frame, frame, blockBytes(*copy))) {
        Send(message);
    }
}

bool piecesComplete(const PeerDetail& peer, uint32_t frame) {
    const auto found = peer.pieces.find(frame);
    // An announced count of zero means nothing usable has come yet, so it does not pass as
    // complete.
    if (found == peer.pieces.end() || found->second.announced == 0 ||
        found->second.blocks.size() < found->second.announced) {
        return false;
    }
    return std::all_of(found->second.blocks.begin(), found->second.blocks.end(),
                       [](const auto& block) {
                           return block.second.received_count >= block.second.hashes.size();
                       });
}

// The other game's hash of piece k of block b, when it has that block with `size` bytes and
// has sent that piece.
const uint16_t* theirPiece(const PeerDetail& peer, uint32_t frame, size_t b, size_t size,
                           size_t k) {
    // Null means "cannot be compared", and callers do not count it as a difference. Equal size is
    // required because pieces of blocks with different lengths do not line up.
    const auto pieces = peer.pieces.find(frame);
    if (pieces == peer.pieces.end()) {
        return nullptr;
    }
    const auto block = pieces->second.blocks.find(static_cast<uint32_t>(b));
    if (block == pieces->second.blocks.end() || block->second.size != size ||
        k >= block->second.hashes.size() || !block->second.received[k]) {
        return nullptr;
    }
    return &block->second.hashes[k];
}

// Finds the first frame to report on. Leaves d.differing set in each case, which also keeps
// TryReportDesyncDetail from comparing again.
void compareRecords(DesyncState& d, const PeerDetail& peer) {
    uint32_t state_frame = NONE;
    uint32_t random_frame = NONE;
    // Only frames both games cover are compared. With records from 71 here and from 75 there, the
    // loop begins at 75, index 0 of the peer's list.
    for (uint32_t f = std::max(d.first, peer.first); f <= d.frame; ++f) {
        const size_t index = f - peer.first;
        if (index >= peer.records.size()) {
            break;
        }
        const DetailRecord& theirs = peer.records[index];
        const CheckRecord* ours = copyOf(d, f);
        // Flag 2 marks a frame the other game had no record of; its hashes are zeros and must not
        // be compared.
        if (!ours || theirs.flag == 2) {
            continue;
        }
        if (ours->state_hash != theirs.state_hash) {
            state_frame = f;
            break;
        }
        // The counters are compared only when neither game was loading at that frame. The loop
        // goes on after a mismatch, because a state difference in a later frame takes precedence.
        if (random_frame == NONE && !ours->loading && theirs.flag != 1 &&
            ours->counters_hash != theirs.counters_hash) {
            random_frame = f;
        }
    }
    d.differs = state_frame != NONE || random_frame != NONE;
    d.random_only = random_frame != NONE && state_frame == NONE;
    // With no difference in the records, the report falls back to the frame of the desync itself.
    d.differing = state_frame != NONE ? state_frame : random_frame != NONE ? random_frame : d.frame;
    // The frame before is wanted to tell new differences from older ones. Frame 0 has none, and
    // the test keeps the subtraction from wrapping.
    if (d.differing != 0 && copyOf(d, d.differing - 1)) {
        d.before = d.differing - 1;
    }
}

std::string pcText(const CheckRecord& copy, uint32_t frame, uint32_t match_mxcsr) {
    const Settings& shown = settings();
    const auto [width, height] = windowSize();
    const char* mode = shown.display_mode == 0   ? "fullscreen"
                       : shown.display_mode == 2 ? "windowed"
                                                 : "borderless";
    // No host layer reads the monitor's refresh rate here: it counts as unreadable.
    const uint32_t refresh = 0;
    // The low six bits of MXCSR are the sticky exception flags and the rest is control, so they
    // are shown apart: 1FA0 reads as control 1F80, flags 20.
    std::string text =
        format("MXCSR control %04X flags %02X at frame %u (control %04X as the match began), "
               "%s %ux%u at %u Hz, vsync %s, cap %u, render %u%%, %s",
               copy.mxcsr & 0xFFC0, copy.mxcsr & 0x3F, frame, match_mxcsr & 0xFFC0, mode, width,
               height, refresh, shown.vsync ? "on" : "off", shown.fps_cap, shown.render_percent,
               isWideDisplay() ? "16:9" : "4:3");
    text.resize(std::min(text.size(), PC_TEXT_CHARS));
    return text;
}

// Shows whole 32-bit words only. Piece 1 of a 70-byte block starts at byte 64 and gives one word;
// the last two bytes are left out.
std::string pieceWords(const std::vector<uint8_t>& bytes, size_t k) {
    std::string words;
    for (size_t at = k * PIECE_BYTES; at < (k + 1) * PIECE_BYTES && at + 4 <= bytes.size();
         at += 4) {
        words += format(words.empty() ? "%08X" : " %08X", Get32(bytes.data() + at));
    }
    return words;
}

struct Differing {
    size_t block;
    size_t piece;
    bool earlier;
};

// The caller must have found the peer's pieces of d.differing complete: the lookup below throws
// when the frame is missing.
void reportPieces(const DesyncState& d, const PeerDetail& peer, const CheckRecord& copy) {
    const uint32_t a = d.differing;
    const PeerPieces& theirs = peer.pieces.at(a);
    std::string list;
    // The length is tested before an entry is added, so the list can run past the limit by one
    // entry.
    for (size_t b = 0; b < copy.blocks.size() && list.size() < BLOCK_LIST_CHARS; ++b) {
        list += format("%s%zu %08X+%zX", b ? ", " : "", b, copy.blocks[b].address,
                       copy.blocks[b].bytes.size());
    }
    logMessage(4, "netplay: desync detail: this game's blocks at frame %u: %s%s", a, list.c_str(),
               copy.blocks.size() != theirs.announced
                   ? " (the other game checked another count of them)"
                   : "");
    // Blocks of unequal size are named here because the piece comparison below passes over them.
    for (size_t b = 0; b < copy.blocks.size(); ++b) {
        const auto other = theirs.blocks.find(static_cast<uint32_t>(b));
        if (other != theirs.blocks.end() && other->second.size != copy.blocks[b].bytes.size()) {
            logMessage(
                4, "netplay: desync detail: block %zu holds %zX bytes here, %X in the other game",
                b, copy.blocks[b].bytes.size(), other->second.size);
        }
    }
    // Without both games' full data for the frame before, no piece can be marked as older and all
    // count as new.
    const CheckRecord* before =
        d.before != NONE && piecesComplete(peer, d.before) ? copyOf(d, d.before) : nullptr;
    std::vector<Differing> first_there, earlier;
    for (size_t b = 0; b < copy.blocks.size(); ++b) {
        const std::vector<uint8_t>& bytes = copy.blocks[b].bytes;
        for (size_t k = 0; k < PieceCount(bytes.size()); ++k) {
            const uint16_t* hash = theirPiece(peer, a, b, bytes.size(), k);
            if (!hash || *hash == PieceHash(bytes.data(), bytes.size(), k)) {
                continue;
            }
            bool marked = false;
            // A piece that already differed one frame earlier is a consequence rather than the
            // place where the games parted, so it is listed apart.
            if (before && b < before->blocks.size()) {
                const std::vector<uint8_t>& old = before->blocks[b].bytes;
                const uint16_t* old_hash = theirPiece(peer, d.before, b, old.size(), k);
                marked = old_hash && *old_hash != PieceHash(old.data(), old.size(), k);
            }
            (marked ? earlier : first_there).push_back({b, k, marked});
        }
    }
    // Counted before the lists are joined. New differences come first, so the line limit cuts the
    // older ones: with 12 new and 3 older pieces, the 12 new ones are written and the summary says
    // 15 differ, 12 of them first there.
    const size_t count = first_there.size() + earlier.size();
    first_there.insert(first_there.end(), earlier.begin(), earlier.end());
    for (size_t i = 0; i < std::min(count, PIECE_LINES); ++i) {
        const Differing& piece = first_there[i];
        logMessage(4, "netplay: differs %s %u, block %zu +%04zX: %s", piece.earlier ? "from" : "at",
                   piece.earlier ? a - 1 : a, piece.block, piece.piece * PIECE_BYTES,
                   pieceWords(copy.blocks[piece.block].bytes, piece.piece).c_str());
    }
    if (count == 0) {
        logMessage(4,
                   "netplay: desync detail: every piece agrees at frame %u: what differs is "
                   "outside the check blocks",
                   a);
        return;
    }
    logMessage(4, "netplay: desync detail: %zu pieces differ at frame %u, %d of them first there%s",
               count, a, static_cast<int>(count - earlier.size()),
               count > PIECE_LINES ? " (the rest not written out)" : "");
}

// Used when the other game's pieces are not all here: with the hashes in both logs the two can
// still be compared by hand.
void reportOwnHashes(uint32_t a, const CheckRecord& copy) {
    for (size_t b = 0; b < copy.blocks.size(); ++b) {
        const std::vector<uint8_t>& bytes = copy.blocks[b].bytes;
        const size_t pieces = PieceCount(bytes.size());
        for (size_t first = 0; first < pieces; first += PIECES_A_GROUP) {
            // The last index is inclusive: 64 pieces are written as 0-29, 30-59 and 60-63. The
            // loop condition ensures at least one piece is left, so the subtraction cannot wrap.
            const size_t last = std::min(first + PIECES_A_GROUP, pieces) - 1;
            std::string hashes;
            for (size_t k = first; k <= last; ++k) {
                hashes += format("%04X", PieceHash(bytes.data(), bytes.size(), k));
            }
            logMessage(4, "netplay: frame %u block %zu at %08X, pieces %zu-%zu: %s", a, b,
                       copy.blocks[b].address, first, last, hashes.c_str());
        }
    }
}

void logRecordBlocks(uint32_t frame, const CheckRecord& record) {
    std::FILE* log = session().log;
    if (!log) {
        return;
    }
    for (size_t b = 0; b < record.blocks.size(); ++b) {
        const std::vector<uint8_t>& bytes = record.blocks[b].bytes;
        std::fprintf(log, "# dump %u block %zu at %08X\n", frame, b, record.blocks[b].address);
        for (size_t row = 0; row < bytes.size(); row += 16) {
            // Words past the end of the block, and a last word that is not whole, stay zero. A
            // 20-byte block gives a second row with one real word and three zeros.
            uint32_t words[4] = {};
            for (size_t w = 0; w < 4; ++w) {
                const size_t at = row + 4 * w;
                if (at + 4 <= bytes.size()) {
                    words[w] = Get32(bytes.data() + at);
                }
            }
            std::fprintf(log, "# %zu %04zX %08X %08X %08X %08X\n", b, row, words[0], words[1],
                         words[2], words[3]);
        }
    }
    std::fflush(log);
}

} // namespace

std::string FormatInput(const InputRecord& input) {
    // Sticks at rest are left out to keep the line short.
    return input.sticks == NEUTRAL_STICKS ? format("%X", input.buttons)
                                          : format("%X/%08X", input.buttons, input.sticks);
}

bool DesyncDetailPending() {
    const DesyncState& d = session().detail;
    return d.active && !d.reported;
}

// Keeps what the report needs as copies, so it no longer depends on what the session holds later.
// Then it either starts the exchange or reports at once.
void StartDesyncDetail(uint32_t frame) {
    Session& s = session();
    DesyncState& d = s.detail;
    // Only this game's side is reset. s.peer_detail stays, as the other game may have noticed the
    // desync first and sent its records already.
    d = DesyncState{};
    d.active = true;
    d.frame = frame;
    // Thirty frames with the desync's own as the last: 71 to 100 for a desync at 100. Frames below
    // 29 start at 0.
    d.first = frame < 29 ? 0 : frame - 29;
    d.start_ns = NowNs();
    // One frame more than is compared, so that the frame before is at hand even when the very
    // first compared frame differs.
    const uint32_t from = d.first == 0 ? 0 : d.first - 1;
    const CheckRecords& records = s.checks.Records();
    for (auto own = records.lower_bound(from); own != records.end() && own->first <= frame; ++own) {
        d.records.insert(*own);
    }
    // A spectator has no part in the exchange, so it reports with its own data straight away.
    if (s.watching) {
        ReportDesyncDetail();
        return;
    }
    // Four frames further back, because the report lists the four inputs before the differing
    // frame, which may be d.first.
    for (uint32_t f = d.first < 4 ? 0 : d.first - 4; f <= frame; ++f) {
        const InputRecord own = s.inputs.LocalAt(f);
        const auto used = s.used.find(f);
        // The input the game really ran with is preferred; the prediction fills in when none was
        // recorded.
        const InputRecord other = used != s.used.end() ? used->second : s.inputs.PredictRemote(f);
        // Stored as player one, then player two, whichever side this game plays, so both logs read
        // alike.
        d.inputs[f] = s.side == 0 ? std::pair{own, other} : std::pair{other, own};
    }
    if (s.socket != host::winsock::NO_SOCKET && !switches().no_detail) {
        SendDesyncRecords();
        // The peer's records may already be here, in which case the comparison can run now.
        TryReportDesyncDetail();
    } else {
        ReportDesyncDetail();
    }
}

// Called again until the report is out, so a lost message is made good by a later one.
void SendDesyncRecords() {
    Session& s = session();
    DesyncState& d = s.detail;
    d.last_records_ns = NowNs();
    const uint32_t count = std::min<uint32_t>(d.frame - d.first + 1, MAX_DETAIL_RECORDS);
    std::vector<DetailRecord> records(count);
    for (uint32_t i = 0; i < count; ++i) {
        const CheckRecord* copy = copyOf(d, d.first + i);
        // A frame without a record still takes its place, with flag 2, because the receiver finds
        // a frame by its distance from the first one.
        records[i] = copy ? DetailRecord{copy->state_hash, copy->counters_hash,
                                         static_cast<uint8_t>(copy->loading ? 1 : 0)}
                          : DetailRecord{0, 0, 2};
    }
    Message message;
    BuildDesyncRecords(message, static_cast<uint8_t>(s.side), s.match, d.frame, d.first, records);
    Send(message);
    // Once the comparison has picked its frames, their pieces are sent again along with the
    // records.
    if (d.differing != NONE) {
        sendPieces(d.differing);
    }
    if (d.before != NONE) {
        sendPieces(d.before);
    }
}

// Moves the exchange on as far as the received data allows. It can be called at any time: details
// of another desync frame, or none yet, leave things as they are.
void TryReportDesyncDetail() {
    Session& s = session();
    DesyncState& d = s.detail;
    const PeerDetail& peer = s.peer_detail;
    if (!d.active || d.reported || peer.desync_frame != d.frame) {
        return;
    }
    if (d.differing == NONE && peer.records_received) {
        compareRecords(d, peer);
        sendPieces(d.differing);
        if (d.before != NONE) {
            sendPieces(d.before);
        }
    }
    // Waits for the frame before as well when there is one, since reportPieces needs it to tell
    // new differences from older ones.
    if (d.differing != NONE && piecesComplete(peer, d.differing) &&
        (d.before == NONE || piecesComplete(peer, d.before))) {
        ReportDesyncDetail();
    }
}

// Writes the report once for each desync, with whatever has arrived; further calls return at the
// `reported` test.
void ReportDesyncDetail() {
    Session& s = session();
    DesyncState& d = s.detail;
    if (!d.active || d.reported) {
        return;
    }
    d.reported = true;
    const PeerDetail& peer = s.peer_detail;
    const bool complete =
        peer.desync_frame == d.frame && peer.records_received && d.differing != NONE;
    if (!complete) {
        // Without the other game's records there is no comparison to go by, so the desync's own
        // frame is shown. This also replaces NONE before it is used as a frame number below.
        d.differing = d.frame;
        logMessage(4, "netplay: desync detail: %s",
                   s.watching ? "a spectator's game: the players' games have their own"
                              : "the other game told this one nothing of it (an older game?)");
    } else if (d.random_only) {
        logMessage(4,
                   "netplay: desync detail: the states agree from %u to %u, the C runtime's "
                   "random numbers first differ at %u",
                   d.first, d.frame, d.differing);
    } else if (d.differs) {
        logMessage(4,
                   "netplay: desync detail: the two games' states first differ at the top of "
                   "frame %u (alike from %u)",
                   d.differing, d.first);
    } else {
        logMessage(4,
                   "netplay: desync detail: frames %u-%u agree in both games' records, the "
                   "check's hashes do not",
                   d.first, d.frame);
    }
    const uint32_t a = d.differing;
    std::string items;
    // Up to four frames, ending just before the differing one: 96 to 99 for frame 100, and 0 and 1
    // for frame 2.
    for (auto input = d.inputs.lower_bound(a < 4 ? 0 : a - 4);
         input != d.inputs.end() && input->first < a; ++input) {
        items += format("%s%u %s %s", items.empty() ? "" : ", ", input->first,
                        FormatInput(input->second.first).c_str(),
                        FormatInput(input->second.second).c_str());
    }
    if (!items.empty()) {
        logMessage(4, "netplay: desync detail: P1's and P2's inputs before frame %u: %s", a,
                   items.c_str());
    }
    if (const CheckRecord* copy = copyOf(d, a)) {
        if (copy->fighters[0]) {
            logMessage(4, "netplay: desync detail: frame %u: %s", a, copy->fighters);
        }
        logMessage(4, "netplay: desync detail: this PC: %s",
                   pcText(*copy, a, s.match_mxcsr).c_str());
        // The piece comparison needs every announced piece. With only some of them, this game's
        // own hashes are written instead.
        if (complete && piecesComplete(peer, a)) {
            reportPieces(d, peer, *copy);
        } else {
            reportOwnHashes(a, *copy);
        }
        logRecordBlocks(a, *copy);
    }
    // The frame of the desync is dumped too, unless it is the one just written.
    if (a != d.frame) {
        if (const CheckRecord* copy = copyOf(d, d.frame)) {
            logRecordBlocks(d.frame, *copy);
        }
    }
    // Set last, after the report has been written.
    g_state.store(STATE_DESYNC);
}

// The resend path tests neither `active` nor `reported`; DesyncDetailPending tells whether an
// exchange is running. After two seconds the report goes out with what is there, and until then
// the records are repeated every quarter of a second.
void ServiceDesyncDetail() {
    const DesyncState& d = session().detail;
    const int64_t now = NowNs();
    if (now - d.start_ns > REPORT_AFTER_NS) {
        ReportDesyncDetail();
    } else if (now - d.last_records_ns > RESEND_RECORDS_NS) {
        SendDesyncRecords();
    }
}

void ReceiveDesyncMessage(const uint8_t* bytes, size_t length) {
    // Messages are stored even before this game has noticed a desync; the try then returns early
    // and StartDesyncDetail picks them up.
    if (ReceiveDesyncDetail(session().peer_detail, bytes, length)) {
        TryReportDesyncDetail();
    }
}

} // namespace netplay
