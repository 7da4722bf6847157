#pragma once

// Edition A's game over its fixture game code: the guest pages its hooks read at the game's own
// addresses, a guest stack, and the lines the log sink receives.

#include <mutex>
#include <string>
#include <vector>

#include "runtime/kernel/guest_abi.h"
#include "runtime/shell/log.h"
#include "tests/fixtures/edition/game_code_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace edition_a {

// Every line logged while one lives, with its level.
class LogLines {
public:
    LogLines() {
        setLogSink([this](int level, std::string_view text) {
            std::lock_guard hold(m_lock);
            m_lines.push_back(std::to_string(level) + " " + std::string(text));
        });
    }
    ~LogLines() { setLogSink({}); }
    std::vector<std::string> lines() {
        std::lock_guard hold(m_lock);
        return m_lines;
    }
    // The lines that begin with `prefix` after their level ("1 event: ...").
    std::vector<std::string> starting(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.compare(2, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Pops the return address and N stdcall argument words, as a game function does.
template <uint32_t N>
void PopWords(X86Context& context, uint8_t*) {
    guest::Pop(context, N);
}

class EditionATest : public GuestSpace {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        fixture::LoadGameCode("TQB");
        fixture::ResetFakes();
        Commit(0x0046C000, 0x1000); // the active-state word
        Commit(0x0061C000, 0x7000); // the game mode and both players' records
        Commit(0x005F0000, 0x1000); // the loader's words
    }
    void TearDown() override {
        fixture::ResetFakes();
        GuestSpace::TearDown();
    }
    GuestCall guest;
};

} // namespace edition_a
