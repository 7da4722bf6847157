// Finding the badges: the rank names, the ranks folder, the picture cache and where the badges go
// beside the timer in each frame.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "runtime/gpu/d3d/draw.h"
#include "runtime/gpu/renderer/picture_files.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/ranks/badge_frame.h"
#include "runtime/training/ranks/ranks.h"
#include "runtime/training/training_features.h"

namespace fs = std::filesystem;

namespace {

// Once a frame, Update asks the anchor callback where the timer is, finds a badge for each
// player's rank and hands the two rectangles to StoreFrame, from which the draw filter and
// FitNamePlates take them. Names, folder and cache sit in one State behind its mutex, because
// SetRanks may change the names while a frame is prepared. The folder and the test values are read
// on the first Update, and a rank once looked up keeps its result, found or missing, until
// ResetForTests. Without a callback from Install no badge is placed.
constexpr size_t LONGEST_NAME = 32;
constexpr uint32_t NARROWEST_SCREEN = 320;
constexpr float WIDE_UNITS = 853.3333f;
constexpr float NARROW_UNITS = 640.0f;
constexpr float WIDEST_BADGE = 2.4f; // times the height
constexpr int32_t FIRST_PICTURE = 256;
constexpr float PLATE_CLEARANCE = 6.0f;

struct Badge {
    int32_t picture = 0; // 0: no badge
    float aspect = 0;
};

struct State {
    std::mutex lock;
    ranks::AnchorCallback anchor = nullptr;
    std::string p1;
    std::string p2;
    bool started = false;
    std::string test_p1;
    std::string test_p2;
    float size_override = 0;
    fs::path folder;
    std::map<std::string, Badge> cache;
    bool logged_any = false;
    std::string logged_p1;
    std::string logged_p2;
};

// Built on the first call, so Install can use it during static start-up, whatever order the
// globals are set up in.
State& state() {
    static State value;
    return value;
}

// A directory that is not itself a symbolic link.
bool plainDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

// The first plain directory wins, and a RANKS_DIR that is not one falls through to the next place.
// With the program in /a/b/c the last place tried is /a/ranks.
fs::path findFolder() {
    const char* chosen = launcherValue("RANKS_DIR");
    if (chosen && *chosen && plainDirectory(chosen)) {
        return chosen;
    }
    const fs::path beside = exeFolder() / "ranks";
    if (plainDirectory(beside)) {
        return beside;
    }
    const fs::path above = exeFolder().parent_path().parent_path() / "ranks";
    if (plainDirectory(above)) {
        return above;
    }
    return {};
}

void startOnce(State& s) {
    if (s.started) {
        return;
    }
    s.started = true;
    // Text that is not a number gives 0, which Update takes as no override.
    if (const char* size = envValue("TEST_RANK_SIZE"); size && *size) {
        s.size_override = std::strtof(size, nullptr);
    }
    if (const char* test = envValue("TEST_RANKS"); test && *test) {
        const std::string text = test;
        const size_t bar = text.find('|');
        // "gold|silver" names both players. Without a bar the whole text goes to player 1 and
        // player 2 stays empty.
        s.test_p1 = ranks::CleanName(text.substr(0, bar));
        s.test_p2 = bar == std::string::npos ? "" : ranks::CleanName(text.substr(bar + 1));
    }
    s.folder = findFolder();
    logMessage(4, "ranks: badges from %s",
               s.folder.empty() ? "nowhere (no ranks folder)" : s.folder.c_str());
}

float aspectOfFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return 0;
    }
    std::array<uint8_t, 24> header{};
    std::ifstream in(path, std::ios::binary);
    // A file shorter than 24 bytes gives a smaller gcount, which PngAspect answers with 0.
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    return ranks::PngAspect(header.data(), static_cast<size_t>(in.gcount()));
}

// The caller holds the state's lock. Ranks without a picture are cached too, so the disk is asked
// and the miss logged once per rank.
Badge badgeOf(State& s, const std::string& rank) {
    if (const auto found = s.cache.find(rank); found != s.cache.end()) {
        return found->second;
    }
    Badge badge;
    const fs::path path = s.folder / (rank + ".png");
    badge.aspect = s.folder.empty() ? 0 : aspectOfFile(path);
    if (badge.aspect > 0) {
        // The number comes from the cache size before this rank is added. Misses take up a place
        // too: a hit, a miss and a hit get 256, none and 258, so no two ranks share a number.
        badge.picture = FIRST_PICTURE + static_cast<int32_t>(s.cache.size());
        gpu::SetPictureFile(static_cast<uint32_t>(badge.picture), path);
    } else {
        logMessage(3, "ranks: no badge for %s", rank.c_str());
    }
    s.cache.emplace(rank, badge);
    return badge;
}

} // namespace

namespace ranks {

std::string CleanName(const std::string& name) {
    if (name.empty() || name.size() > LONGEST_NAME || name == "-") {
        return {};
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return {};
        }
    }
    return name;
}

// Both names change under one lock, so Update cannot pair a new name with an old one. A name that
// CleanName refuses removes that player's badge.
void SetRanks(const std::string& p1, const std::string& p2) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.p1 = CleanName(p1);
    s.p2 = CleanName(p2);
}

void GetRanks(std::string& p1, std::string& p2) {
    State& s = state();
    std::lock_guard guard(s.lock);
    p1 = s.p1;
    p2 = s.p2;
}

void Install(AnchorCallback anchor) {
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.anchor = anchor;
    }
    hooks::AddFrameStart(Update);
    d3d::SetDrawFilter(DrawFilter);
}

void Update(uint64_t) {
    State& s = state();
    BadgeAnchor anchor;
    AnchorCallback callback;
    {
        // The callback is copied out and called unlocked, so it may itself call GetRanks or
        // SetRanks without locking the mutex twice.
        std::lock_guard guard(s.lock);
        callback = s.anchor;
    }
    const bool usable = callback && callback(anchor) && anchor.width >= NARROWEST_SCREEN;
    const float units = isWideDisplay() ? WIDE_UNITS : NARROW_UNITS;

    BadgeFrame frame;
    frame.timerTextures = anchor.timerTextures;
    frame.width = anchor.width;
    // Held to the end, through the file reads of a first lookup; SetRanks and GetRanks wait that
    // long.
    std::lock_guard guard(s.lock);
    startOnce(s);
    // One name from SetRanks is enough to put both test ranks aside.
    const bool linked = !s.p1.empty() || !s.p2.empty();
    const std::string* shown[2] = {linked ? &s.p1 : &s.test_p1, linked ? &s.p2 : &s.test_p2};
    const float h = s.size_override > 0 ? s.size_override : anchor.size;
    if (h > 0 && usable) {
        for (int player = 0; player < 2; ++player) {
            if (shown[player]->empty()) {
                continue;
            }
            const Badge badge = badgeOf(s, *shown[player]);
            if (badge.picture == 0) {
                continue;
            }
            // Wide pictures shrink until they are 2.4 heights across. With h 40 and aspect 3 the
            // height becomes 32 and the width 96; on a wide display with a screen width of 640
            // that width is stored as 72.
            const float hb = std::min(h, WIDEST_BADGE * h / badge.aspect);
            const float wb = badge.aspect * hb * static_cast<float>(anchor.width) / units;
            const float x0 = player == 0 ? anchor.timerLeft - wb : anchor.timerRight;
            frame.pictures[player] = badge.picture;
            frame.rects[player] = {x0, anchor.top - hb, x0 + wb, anchor.top};
        }
        if ((frame.pictures[0] != 0 || frame.pictures[1] != 0) &&
            (!s.logged_any || s.logged_p1 != *shown[0] || s.logged_p2 != *shown[1])) {
            s.logged_any = true;
            s.logged_p1 = *shown[0];
            s.logged_p2 = *shown[1];
            logMessage(4, "ranks: P1 %s, P2 %s beside the timer",
                       shown[0]->empty() ? "-" : shown[0]->c_str(),
                       shown[1]->empty() ? "-" : shown[1]->c_str());
        }
    }
    // Stored even with no badge, which clears the last frame's. StoreFrame takes the frame lock
    // inside this one; nothing that holds the frame lock takes this one, so the two cannot
    // deadlock.
    StoreFrame(frame);
}

void FitNamePlates(float& leftEnd, float& rightStart) {
    const BadgeFrame frame = CopyFrame();
    // Brings the rectangles to 640 units: at a screen width of 512 the factor is 1.25.
    const float k = NARROW_UNITS / static_cast<float>(frame.width ? frame.width : 640);
    if (frame.pictures[0] != 0) {
        // The plate end only ever moves away from the badge: a badge starting at 200 limits it to
        // 194, and an end already below that stays.
        leftEnd = std::min(leftEnd, frame.rects[0][0] * k - PLATE_CLEARANCE);
    }
    if (frame.pictures[1] != 0) {
        rightStart = std::max(rightStart, frame.rects[1][2] * k + PLATE_CLEARANCE);
    }
}

void ResetForTests() {
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.p1.clear();
        s.p2.clear();
        s.started = false;
        s.test_p1.clear();
        s.test_p2.clear();
        s.size_override = 0;
        s.folder.clear();
        s.cache.clear();
        s.logged_any = false;
    }
    StoreFrame(BadgeFrame{});
}

} // namespace ranks
