#include "runtime/training/training_features.h"

#include <mutex>

#include "runtime/training/frame_hooks.h"

namespace {

struct Pair {
    std::mutex lock;
    std::string first;
    std::string second;
    void set(const std::string& a, const std::string& b) {
        std::lock_guard guard(lock);
        first = a;
        second = b;
    }
    void get(std::string& a, std::string& b) {
        std::lock_guard guard(lock);
        a = first;
        b = second;
    }
};

Pair& names() {
    static Pair value;
    return value;
}

Pair& badges() {
    static Pair value;
    return value;
}

} // namespace

namespace overlay {

void SetPlayerNames(const std::string& p1, const std::string& p2) {
    names().set(p1, p2);
}

void GetPlayerNames(std::string& p1, std::string& p2) {
    names().get(p1, p2);
}

} // namespace overlay

namespace ranks {

void SetRanks(const std::string& p1, const std::string& p2) {
    badges().set(p1, p2);
}

void GetRanks(std::string& p1, std::string& p2) {
    badges().get(p1, p2);
}

} // namespace ranks

namespace pads {

namespace {

struct Button {
    const char* name;
    uint16_t digital;
    uint8_t analog;
};

constexpr Button BUTTONS[] = {
    {"UP", 0x0001, 0},    {"DOWN", 0x0002, 0}, {"LEFT", 0x0004, 0}, {"RIGHT", 0x0008, 0},
    {"START", 0x0010, 0}, {"BACK", 0x0020, 0}, {"LS", 0x0040, 0},   {"RS", 0x0080, 0},
    {"A", 0, 0x01},       {"B", 0, 0x02},      {"X", 0, 0x04},      {"Y", 0, 0x08},
    {"BLACK", 0, 0x10},   {"WHITE", 0, 0x20},  {"LT", 0, 0x40},     {"RT", 0, 0x80},
};

std::mutex g_press_lock;
TimedPress g_presses[4];

} // namespace

bool ParseCombo(const std::string& text, uint16_t& digital, uint8_t& analog) {
    bool all_known = true;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('+', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = text.substr(at, end - at);
        if (!part.empty()) {
            bool known = false;
            for (const Button& button : BUTTONS) {
                if (part == button.name) {
                    digital |= button.digital;
                    analog |= button.analog;
                    known = true;
                }
            }
            all_known = all_known && known;
        }
        at = end + 1;
    }
    return all_known;
}

void PressFor(uint32_t port, uint16_t digital, uint8_t analog, uint32_t frames) {
    if (port > 3) {
        return;
    }
    std::lock_guard guard(g_press_lock);
    g_presses[port] = {digital, analog, game::FrameCounter() + frames};
}

TimedPress PressOf(uint32_t port) {
    if (port > 3) {
        return {};
    }
    std::lock_guard guard(g_press_lock);
    return g_presses[port];
}

} // namespace pads
