/*
 * Keeps one mutex-guarded record of where the menu automation stands and moves it from phase to
 * phase. AtHold, IsBusy, Go, Start and BackToMenu take the mutex themselves; Enter, Elapsed,
 * RunStep and SetOut expect it held, and since it is not recursive, calling the first group from
 * under the lock would deadlock. A start word becomes a mode number through StartMode, SetOut
 * turns that into the pending request, and RunStep hands each pressing phase to the edition's own
 * step.
 */
#include "runtime/training/autopilot/autopilot.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/clock/clock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace autopilot {

namespace {

// Indexed by the phase number, so the order must follow the Phase enum; PhaseName's bound is
// Phase::Done, which has to stay the last entry.
constexpr const char* PHASE_NAMES[] = {"off",    "to menu", "settle", "hold",
                                       "choose", "select",  "done"};

uint32_t mainMenuVisits(const Data& data) {
    return data.main_menu_visits ? data.main_menu_visits() : 0;
}

} // namespace

const char* PhaseName(int32_t phase) {
    if (phase < 0 || phase > static_cast<int32_t>(Phase::Done)) {
        return "?";
    }
    return PHASE_NAMES[phase];
}

Data& Shared() {
    static Data data;
    return data;
}

void Enter(Data& data, Phase phase, bool logged) {
    data.phase = static_cast<int32_t>(phase);
    data.phase_ns = host::clock::SteadyNs();
    if (logged) {
        logMessage(4, "autopilot: %s", PhaseName(data.phase));
    }
}

double Elapsed(const Data& data) {
    const uint64_t now = host::clock::SteadyNs();
    // The comparison keeps the unsigned subtraction from wrapping to a huge time if the stamp is
    // not older than now.
    return now > data.phase_ns ? static_cast<double>(now - data.phase_ns) / 1e9 : 0.0;
}

bool RunStep(Data& data, const PhaseSteps& steps, uint32_t port, input::PadState& pad) {
    switch (static_cast<Phase>(data.phase)) {
    case Phase::ToMenu:
        steps.toMenu(data, port, pad, Elapsed(data));
        return true;
    case Phase::Settle:
        steps.settle(data, Elapsed(data));
        return true;
    case Phase::Choose:
        steps.choose(data, port, pad, Elapsed(data));
        return true;
    case Phase::Select:
        steps.select(data, port, pad, Elapsed(data));
        return true;
    // Off, Hold, Done and numbers outside the enum end here, so the caller can tell that no step
    // ran.
    default:
        return false;
    }
}

bool AtHold() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return data.phase == static_cast<int32_t>(Phase::Hold);
}

bool IsBusy() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    const int32_t phase = data.phase;
    // Compares with done_phase rather than Phase::Done: with done_phase at 8, phase 6 counts as
    // busy too.
    return phase != static_cast<int32_t>(Phase::Off) &&
           phase != static_cast<int32_t>(Phase::Hold) && phase != data.done_phase;
}

std::string NameKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (const char c : name) {
        // isalnum and toupper are undefined for negative values, which a plain char can hold for
        // non-ASCII bytes. "Mr. X-2" becomes "MRX2".
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            key.push_back(static_cast<char>(std::toupper(u)));
        }
    }
    return key;
}

bool CharacterByNumber(std::string_view word, int32_t& character) {
    // Set before any return, so a name (false) leaves -1 here as well.
    character = -1;
    if (word.empty() || word == "-") {
        return true;
    }
    if (!std::isdigit(static_cast<unsigned char>(word.front()))) {
        return false;
    }
    int64_t value = 0;
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        value = value * 10 + (c - '0');
        // Tested after every digit, so the 64-bit value cannot overflow however long the word is.
        // "12abc" gives 12; "2147483648" gives -1 and still counts as a number.
        if (value > INT32_MAX) {
            return true;
        }
    }
    character = static_cast<int32_t>(value);
    return true;
}

void Go() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    data.go = true;
    data.pending = false;
    // Any phase other than off carries on undisturbed and only finds the flags changed.
    if (data.phase == static_cast<int32_t>(Phase::Off)) {
        Enter(data, Phase::ToMenu, false);
    }
}

bool Start(const Request& request) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // The test and the change of phase share one lock, so of two simultaneous starts only the
    // first finds Hold.
    if (data.phase != static_cast<int32_t>(Phase::Hold)) {
        return false;
    }
    data.request = request;
    data.pending = true;
    Enter(data, Phase::Settle, true);
    return true;
}

void BackToMenu() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // Taken before the phase is entered, so visits already counted can be told from a new one.
    data.menu_visits_at = mainMenuVisits(data);
    data.pending = false;
    data.go = true;
    Enter(data, Phase::ToMenu, true);
}

int32_t ParseModeIn(std::string_view word, std::span<const ModeWord> table) {
    if (word.empty()) {
        return -1;
    }
    // The table goes first, so an entry that begins with a digit wins over its numeric reading.
    for (const ModeWord& entry : table) {
        if (entry.word == word) {
            return entry.mode;
        }
    }
    // strtoull would skip blanks and accept a sign; requiring a digit first refuses " 5" and "-1".
    if (!std::isdigit(static_cast<unsigned char>(word.front()))) {
        return -1;
    }
    // A string_view need not end in a null character, which strtoull relies on.
    const std::string text(word);
    // strtoull leaves errno alone on success, so an old ERANGE would reject a good number. Base 0
    // reads "0x10" as 16 and "010" as 8; trailing text is ignored.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 0);
    // A number past the signed range is no menu action; it is refused rather than wrapped.
    if (errno == ERANGE || value > static_cast<unsigned long long>(INT32_MAX)) {
        return -1;
    }
    return static_cast<int32_t>(value);
}

StartWords ReadStartWords(const char* (*edition_env)(const char*),
                          const char* (*plain_env)(const char*)) {
    StartWords words;
    words.training = plain_env("BRUX_TRAINING") != nullptr;
    words.versus = plain_env("BRUX_VERSUS") != nullptr;
    words.hold = edition_env("AUTOPILOT_HOLD") != nullptr;
    words.one_hit = edition_env("TEST_ONE_HIT") != nullptr;
    words.mode_word = edition_env("AUTOPILOT");
    if (!words.mode_word) {
        // An explicit mode word beats both flags, and training beats versus when both are set.
        words.mode_word = words.training ? "practice" : words.versus ? "versus" : nullptr;
    }
    if (const char* p1 = edition_env("P1")) {
        // Only a view of the variable's text is kept; SetOut makes the owned copies.
        words.p1 = p1;
    }
    if (const char* p2 = edition_env("P2")) {
        words.p2 = p2;
    }
    // Any non-empty character word unlocks, even "-".
    words.unlock_all =
        edition_env("UNLOCK_ALL") != nullptr || !words.p1.empty() || !words.p2.empty();
    return words;
}

int32_t StartMode(const char* word, std::span<const ModeWord> table, const char* known) {
    // The word must not be null, as it is turned into a string_view; a null mode_word has to be
    // handled before this call.
    const int32_t mode = ParseModeIn(word, table);
    if (mode < 0) {
        logMessage(3, "autopilot: unknown mode %s (%s)", word, known);
    }
    return mode;
}

void SetOut(Data& data, int32_t mode, const StartWords& words) {
    data.request = {};
    data.request.mode = mode;
    data.request.words[0] = std::string(words.p1);
    data.request.words[1] = std::string(words.p2);
    data.request.unlock = words.unlock_all;
    data.pending = true;
    Enter(data, Phase::ToMenu, false);
}

void OneHitTest(uint64_t) {
    const Data& data = Shared();
    // The fallback of 1 makes an unreadable mode word count as a mode other than 0, so no health
    // is touched.
    if (data.mode_word == 0 || guest::ReadOr<uint32_t>(data.mode_word, 1) != 0) {
        return;
    }
    float health = 0;
    // Values outside 0 to 1 are left alone, and so is exactly 0, so an emptied health bar is not
    // refilled. For example 0.3 rises to 0.5, while 0.8 for the second player drops to 0.01.
    if (guest::Read(data.health[0], health) && health > 0 && health <= 1 && health < 0.5f) {
        guest::Write(data.health[0], 0.5f);
    }
    if (guest::Read(data.health[1], health) && health > 0 && health <= 1 && health > 0.01f) {
        guest::Write(data.health[1], 0.01f);
    }
}

} // namespace autopilot
