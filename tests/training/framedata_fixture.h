#pragma once

// A scripted edition for the frame-data module: one letter per fighter and frame says what the
// fighter's sample is, and the script plays through the module's frame callbacks.
//
// Attacker letters: 'A' can act and guard, 'a' can act (no guard), 'n' can act from the next
// frame, '.' busy, 'X' attack active, 'h' active and hitting, 'b' active and blocked.
// Defender letters: 'A' can act, 'n' can act from the next frame, '.' stunned.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/shell/log.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"

namespace framedata_fixture {

using framedata::FighterSample;

inline FighterSample Sample(char letter) {
    FighterSample s;
    switch (letter) {
    case 'A':
        s.canAct = s.canGuard = s.neutral = true;
        break;
    case 'a':
        s.canAct = s.neutral = true;
        break;
    case 'n':
        s.canActNext = true;
        break;
    case 'X':
        s.hitActive = true;
        break;
    case 'h':
        s.hitActive = true;
        s.contact = 1;
        break;
    case 'b':
        s.hitActive = true;
        s.contact = 2;
        break;
    default:
        break;
    }
    return s;
}

struct Scripted {
    uint32_t frame = 0;
    FighterSample fighters[2];
    bool readable = true;
};

inline Scripted& scripted() {
    static Scripted state;
    return state;
}

inline framedata::FrameDataOps ScriptedOps() {
    framedata::FrameDataOps ops;
    ops.applies = [] { return true; };
    ops.frame = [] { return scripted().frame; };
    ops.sample = [](int port, FighterSample& out) {
        if (!scripted().readable || port < 0 || port > 1) {
            return false;
        }
        out = scripted().fighters[port];
        return true;
    };
    ops.fighterName = [](int port) { return port == 0 ? "Tester" : "Dummy"; };
    ops.waitAfterRecovery = 1;
    ops.refineGuard = 1;
    return ops;
}

// The module installed over the script, with the "framedata: " lines of the log collected.
class FrameData : public ::testing::Test {
protected:
    void SetUp() override {
        framedata::ResetForTests();
        scripted() = {};
        framedata::Install(ScriptedOps());
        framedata::ApplyOptions({});
        setLogSink([this](int, std::string_view text) {
            if (text.rfind("framedata: ", 0) == 0) {
                std::lock_guard guard(m_lock);
                m_lines.emplace_back(text);
            }
        });
    }
    void TearDown() override {
        setLogSink({});
        framedata::ResetForTests();
    }

    // Plays the two fighters' letters from game frame `first` on, one frame per letter, through
    // the frame-start callback (practice) or the before-input callback under `gates`.
    void Play(uint32_t first, std::string_view attacker, std::string_view defender,
              const framedata::Gates* gates = nullptr, int attacker_port = 0) {
        ASSERT_EQ(attacker.size(), defender.size());
        for (size_t i = 0; i < attacker.size(); ++i) {
            Scripted& s = scripted();
            s.frame = first + static_cast<uint32_t>(i);
            s.fighters[attacker_port] = Sample(attacker[i]);
            s.fighters[1 - attacker_port] = Sample(defender[i]);
            if (gates) {
                framedata::StepBeforeInput(*gates);
            } else {
                framedata::StepFrameStart({});
            }
        }
    }
    std::vector<std::string> Lines() {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    void ClearLines() {
        std::lock_guard guard(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Rodado Practice in a rollback match, this player on side 0.
inline framedata::Gates SparringGates(int32_t local_side = 0) {
    framedata::Gates gates;
    gates.sparringOn = true;
    gates.netplayActive = true;
    gates.localSide = local_side;
    gates.netplayState = 6;
    return gates;
}

} // namespace framedata_fixture
