// The monitor's commands: words, numbers and the memory commands' replies.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/monitor/monitor.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/training_features.h"

namespace monitor {

namespace {

// Answer splits a line into words, checks the name and the number of words against COMMANDS, and
// passes the words to the handler for that name. Because of that check the handlers may index the
// words the table demands without testing again. The memory commands run right here on the calling
// thread, on guest memory at GuestBase plus the address, after usable has accepted the range.
// Pause, resume, step and call go to the main-loop side, and waitFrames polls the frame counter.
// Failures come back as text beginning with "error".
constexpr uint32_t READ_LIMIT = 65536;
constexpr uint32_t WORD_LIMIT = 4096;
constexpr uint32_t DEFAULT_PAD_FRAMES = 6;
constexpr auto WAIT_PERIOD = std::chrono::milliseconds(2);
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        // The cast matters: isspace is undefined for the negative values a signed char can hold.
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        const size_t begin = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        if (at > begin) {
            out.push_back(line.substr(begin, at - begin));
        }
    }
    return out;
}

// Every page from the one holding `address` to the range's end is committed.
bool usable(uint32_t address, uint64_t size) {
    // Added in 64 bits so that a range past the top is seen: 0xFFFFFFFC with 4 bytes just fits,
    // with 5 it is refused.
    if (uint64_t{address} + size > 0x100000000ull) {
        return false;
    }
    const uint64_t first = address & ~uint64_t{0xFFF};
    // An empty range still tests its address, as one byte. With address 0x1FFE and size 4, first
    // is 0x1000 and end 0x2002, so both pages are tested.
    const uint64_t end = uint64_t{address} + (size == 0 ? 1 : size);
    return memory::IsCommitted(static_cast<uint32_t>(first), end - first);
}

uint8_t* at(uint32_t address) {
    return memory::GuestBase() + address;
}

std::string readBytes(uint32_t address, uint32_t length) {
    // A longer request is shortened, not refused; the caller sees it only by the length of the
    // reply.
    length = std::min(length, READ_LIMIT);
    if (!usable(address, length)) {
        return "error not committed";
    }
    return "ok " + HexBytes(at(address), length);
}

std::string readWords(uint32_t address, uint32_t count, bool as_float) {
    // Limited before the range is tested, so at most 16384 bytes have to be committed.
    count = std::min(count, WORD_LIMIT);
    if (!usable(address, uint64_t{count} * 4)) {
        return "error not committed";
    }
    std::string reply = "ok";
    char text[48];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        // Copied because the address need not be a multiple of 4.
        std::memcpy(&word, at(address + 4 * i), 4);
        if (as_float) {
            float value = 0;
            std::memcpy(&value, &word, 4);
            std::snprintf(text, sizeof text, " %g", static_cast<double>(value));
        } else {
            std::snprintf(text, sizeof text, " %08X", word);
        }
        reply += text;
    }
    return reply;
}

std::string writeWord(uint32_t address, uint32_t word) {
    if (!usable(address, 4)) {
        return "error not committed";
    }
    std::memcpy(at(address), &word, 4);
    return "ok";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string writeBytes(uint32_t address, const std::string& digits) {
    if (digits.size() % 2 != 0 || !usable(address, digits.size() / 2)) {
        return "error bad write";
    }
    // The digits are decoded in full before guest memory is touched, so a bad digit anywhere
    // leaves it unchanged.
    std::vector<uint8_t> bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigit(digits[2 * i]);
        const int low = hexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return "error bad write";
        }
        // The first digit is the high half: "1f" gives 1 << 4 | 15, which is 31.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    std::memcpy(at(address), bytes.data(), bytes.size());
    return "ok";
}

// Polls the counter without the main loop's lock; a count of 0 returns at once with the present
// frame.
std::string waitFrames(uint32_t count) {
    const uint64_t target = game::FrameCounter() + count;
    const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
    for (;;) {
        // The frame is tested before the clock, so a target reached during the last sleep still
        // counts.
        const uint64_t frame = game::FrameCounter();
        if (frame >= target) {
            return "ok frame " + std::to_string(frame);
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return "error wait timed out";
        }
        std::this_thread::sleep_for(WAIT_PERIOD);
    }
}

std::string pad(const std::vector<std::string>& word) {
    uint16_t digital = 0;
    uint8_t analog = 0;
    if (!pads::ParseCombo(word[2], digital, analog)) {
        return "error unknown button in " + word[2];
    }
    // The fourth word is optional; without it the buttons are held for DEFAULT_PAD_FRAMES.
    const uint32_t frames = word.size() > 3 ? ParseNumber(word[3]) : DEFAULT_PAD_FRAMES;
    pads::PressFor(ParseNumber(word[1]), digital, analog, frames);
    return "ok";
}

struct Command {
    const char* name;
    // The least number of words, the name included; optional words are not counted and extra ones
    // are accepted.
    size_t words;
};

constexpr Command COMMANDS[] = {{"r", 3},    {"w", 3},    {"rf", 2},    {"r32", 2},   {"wf", 3},
                                {"w32", 3},  {"dump", 2}, {"frame", 1}, {"pause", 1}, {"resume", 1},
                                {"step", 2}, {"wait", 2}, {"pad", 3},   {"call", 2},  {"quit", 1}};

} // namespace

std::string HexBytes(const uint8_t* bytes, size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = DIGITS[bytes[i] >> 4];
        text[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
    return text;
}

// Base 0 lets the prefix choose: "0x10" is 16, "10" is 10, and "010" is octal and gives 8.
uint32_t ParseNumber(const std::string& word) {
    return static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 0));
}

bool LooksLikeHttp(const std::string& line) {
    const std::vector<std::string> word = words(line);
    if (word.size() < 3 || word[2].rfind("HTTP/", 0) != 0) {
        return false;
    }
    // Only capitals make a method word, so the monitor's own lower-case commands are not taken for
    // a request.
    for (const char c : word[0]) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
    }
    return true;
}

std::string Answer(const std::string& line, bool& close) {
    const std::vector<std::string> word = words(line);
    if (word.empty()) {
        return "error empty";
    }
    // Tested before the name, so until the guest memory exists even "quit" gets this error and
    // leaves the connection open.
    if (!memory::GuestBase()) {
        return "error the guest is not up yet";
    }
    const std::string& name = word[0];
    bool known = false;
    for (const Command& command : COMMANDS) {
        known = known || (name == command.name && word.size() >= command.words);
    }
    if (!known) {
        return "error unknown command " + name;
    }
    // The fallback stands in for a word that was not given, such as the count of "rf" and "r32",
    // which is then 1.
    const auto number = [&](size_t index, uint32_t fallback) {
        return index < word.size() ? ParseNumber(word[index]) : fallback;
    };
    if (name == "r") {
        return readBytes(number(1, 0), number(2, 0));
    }
    if (name == "w") {
        return writeBytes(number(1, 0), word[2]);
    }
    if (name == "rf" || name == "r32") {
        return readWords(number(1, 0), number(2, 1), name == "rf");
    }
    if (name == "wf") {
        const float value = std::strtof(word[2].c_str(), nullptr);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return writeWord(number(1, 0), bits);
    }
    if (name == "w32") {
        return writeWord(number(1, 0), number(2, 0));
    }
    if (name == "dump") {
        // The range counts only when both ends are given; a start alone is ignored, and 0 and 0
        // make DumpMemory take its default ranges.
        const bool range = word.size() >= 4;
        return DumpMemory(word[1], range ? number(2, 0) : 0, range ? number(3, 0) : 0);
    }
    if (name == "frame") {
        return "frame " + std::to_string(game::FrameCounter());
    }
    if (name == "pause") {
        return Pause();
    }
    if (name == "resume") {
        return Resume();
    }
    if (name == "step") {
        return Step(number(1, 0));
    }
    if (name == "wait") {
        return waitFrames(number(1, 0));
    }
    if (name == "pad") {
        return pad(word);
    }
    if (name == "call") {
        std::vector<uint32_t> arguments;
        // Word 1 is the function's address, so the arguments begin at word 2; there may be none.
        for (size_t i = 2; i < word.size(); ++i) {
            arguments.push_back(ParseNumber(word[i]));
        }
        return Call(number(1, 0), arguments);
    }
    // Only "quit" gets this far. A name added to COMMANDS without a branch above would end up here
    // too and close the connection.
    close = true;
    return "ok bye";
}

} // namespace monitor
