// The meeting at the game's match-setup point: the READY exchange, the delay and the seed.

#include "runtime/netplay/meeting.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "host/clock/clock.h"
#include "runtime/netplay/feed/watcher.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

namespace netplay {

// Turns hexadecimal text into bytes, two digits each, in either case. On failure it returns false
// and leaves the caller's bytes untouched, because they are replaced only after the whole text has
// been read.
bool ParseSecret(const std::string& text, std::vector<uint8_t>& bytes) {
    const size_t digits = text.size();
    if (digits < SECRET_MIN_DIGITS || digits > SECRET_MAX_DIGITS || digits % 2 != 0) {
        return false;
    }
    // Gives the digit's value, or -1 for a character that is not hexadecimal.
    const auto value = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::vector<uint8_t> out;
    for (size_t at = 0; at < digits; at += 2) {
        const int high = value(text[at]);
        const int low = value(text[at + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "a3" gives high 10 and low 3, so the byte is 10 * 16 + 3 = 163.
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    bytes = std::move(out);
    return true;
}

// The old key is wiped first, with a call the compiler may not optimise away. The secret is kept
// only if a key could be derived from it, so a stored secret means there is a key to go with it.
void Meeting::SetSecret(const std::vector<uint8_t>& secret) {
    OPENSSL_cleanse(m_tag_key.data(), m_tag_key.size());
    m_secret.clear();
    if (!secret.empty() && DeriveMeetingKey(secret, m_tag_key)) {
        m_secret = secret;
    }
}

// Forgets the peer's side of an earlier meeting and leaves our own values alone, since MeetPeer
// fills those in before calling this. A delay of -1 means that the peer has sent none.
void Meeting::Begin() {
    peer_ready = false;
    peer_nonce = 0;
    peer_setup.clear();
    peer_delay = -1;
    m_answered = false;
}

// Limits how often a READY is answered. The first answer of a meeting is allowed at once; later
// ones need the interval to have passed. Returning true already counts as an answer, so the caller
// should ask only when about to send.
bool Meeting::MayAnswer(int64_t now_ns) {
    if (m_answered && now_ns - m_last_answer_ns < READY_ANSWER_INTERVAL_NS) {
        return false;
    }
    m_answered = true;
    m_last_answer_ns = now_ns;
    return true;
}

namespace {

// Clears the waiting flag on every way out of the meeting.
struct WaitingScope {
    WaitingScope() { g_waiting.store(1); }
    ~WaitingScope() { g_waiting.store(0); }
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;
};

// Settles what both games must share before the first frame: the delay, the seed and neutral
// inputs.
void agree(Session& s, X86Context& context) {
    GameAdapter::CompareMatchSetups(context, s.side, s.meeting.own_setup, s.meeting.peer_setup,
                                    s.log);
    if (s.meeting.peer_delay < 0) {
        logMessage(2, "netplay: the other game sent no delay with its READY: a game older than "
                      "0.1.18, or its READY was lost");
    } else if (s.delay < s.meeting.peer_delay) {
        // The game with the shorter delay takes over the longer one, up to 8: ours 2 and theirs 5
        // gives 5, theirs 12 gives 8. The game with the longer delay keeps its own.
        const int agreed = std::min(s.meeting.peer_delay, 8);
        logMessage(4, "netplay: %d frames of delay, as the other game came with (ours %d)", agreed,
                   s.delay);
        s.delay = agreed;
    }
    // Both games choose the nonce of side 0, so they arrive at the same seed without another
    // exchange.
    s.meeting.seed = s.side == 0 ? s.meeting.own_nonce : s.meeting.peer_nonce;
    GameAdapter::SeedGame(context, s.meeting.seed);
    g_tally_count.store(0);
    g_tally_last.store(0);
    logMessage(1, "netplay: random generator seeded with %08X", s.meeting.seed);
    // Both players start from neutral, so a button held during the setup is not carried into the
    // match.
    GameAdapter::WriteInput(0, 0, NEUTRAL_STICKS, 0);
    GameAdapter::WriteInput(1, 0, NEUTRAL_STICKS, 0);
    // A datagram can get lost, and the other game may still be waiting for our READY after we
    // leave the loop. Three copies make its arrival more likely.
    for (int i = 0; i < 3; ++i) {
        SendReady(s.match);
    }
    s.meeting.done = true;
}

} // namespace

// Holds the game at the setup point until the peer's READY arrives, a stop is asked for or 60
// seconds pass. It does nothing unless the session is active and configured; a watcher takes its
// own path.
void MeetPeer(X86Context& context) {
    Session& s = session();
    if (!s.active || s.phase != PHASE_CONFIGURED) {
        return;
    }
    if (s.watching) {
        WatcherMeet(context);
        return;
    }
    std::random_device device;
    // Setting the lowest bit keeps the nonce from being 0, the value Begin() uses for a peer nonce
    // not yet received.
    s.meeting.own_nonce = device() | 1;
    // A fresh key pair each meeting: the datagrams of the match that follows are tagged with
    // the key agreed from it.
    if (!MakeKeyPair(s.meeting.own_keys)) {
        logMessage(3, "netplay: no key pair for the meeting, playing on alone");
        g_state.store(STATE_ENDED);
        return;
    }
    GameAdapter::BuildMatchSetup(s.meeting.own_setup);
    if (s.meeting.own_setup.size() > MAX_SETUP_WORDS) {
        s.meeting.own_setup.resize(MAX_SETUP_WORDS);
    }
    Message point;
    BuildReady(
        point, static_cast<uint8_t>(s.side), s.match,
        {s.meeting.own_nonce, s.meeting.own_setup, s.delay, true, s.meeting.own_keys.public_value});
    // The feed gets the contents of our READY under a different value in byte 4.
    point.data[4] = 6;
    FeedSend(point);
    // Nothing of an earlier meeting counts: only the peer's READY of this match finishes it.
    s.meeting.Begin();
    s.phase = PHASE_MEETING;
    g_state.store(STATE_MEETING);
    logMessage(4, "netplay: match %u about to be set up (%s), waiting for the other game",
               s.match + 1u, GameAdapter::DescribeMatchSetup().c_str());
    WaitingScope waiting;
    // On host/clock, so that a test's manual clock moves the 60 s time-out.
    const int64_t start = static_cast<int64_t>(host::clock::SteadyNs());
    int64_t last_ready = 0;
    bool sent = false;
    int64_t next_report = 10;
    for (;;) {
        // Checked at the top, so one place handles a READY however it was noticed.
        if (s.meeting.peer_ready) {
            agree(s, context);
            return;
        }
        const int64_t now = static_cast<int64_t>(host::clock::SteadyNs());
        // READY is repeated every 100 ms because the peer may not be listening yet or may have
        // missed one. The flag makes the first go out at once.
        if (!sent || now - last_ready > 100'000'000) {
            SendReady(s.match);
            sent = true;
            last_ready = now;
        }
        if ((now - start) / 1'000'000'000 >= next_report) {
            logMessage(4, "netplay: %d s at the meeting point, the other game not there yet",
                       static_cast<int>(next_report));
            next_report += 10;
        }
        Pump();
        // Goes back before the time-out test, so a READY received by this very Pump still counts
        // when the 60 seconds have just run out.
        if (s.meeting.peer_ready) {
            continue;
        }
        if (g_stop.load() || now - start > 60'000'000'000) {
            logMessage(3, "netplay: the other game never reached the match, playing on alone");
            // Back to configured, the phase the entry check asks for, while the published state
            // says that the session has ended.
            s.phase = PHASE_CONFIGURED;
            g_state.store(STATE_ENDED);
            return;
        }
        // A pause of 1 ms keeps the wait from using a whole core and still polls often.
        host::clock::SleepNs(1'000'000);
    }
}

} // namespace netplay
