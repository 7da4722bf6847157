#pragma once

// Two PCs' games met in one process: an edition gives two fixture images of its game (each PC's
// own), loaded in turn into the same guest pages. Each PC builds its setup words on its own image
// and compares them with the other's as its side; then what the match needs alike is alike on
// both. A peer word out of range is compared the same way. A peer that sends fewer words is
// compared as if its missing words were 0, or refused, as the edition's images say.
// Each edition instantiates the suite with its images:
//   INSTANTIATE_TEST_SUITE_P(Chess, TwoPcs, ::testing::Values(&CHESS_IMAGES));

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"

namespace two_pcs {

// How an edition's comparison treats a peer list shorter than its own.
enum class ShortPeer {
    Padded,  // as if its missing words were 0
    Refused, // none of what it would write into the game is taken, and one line says so
};

// A peer word the comparison must not take: its value and the line it gives.
struct BadWord {
    uint32_t index;
    uint32_t value;
    const char* line;
};

struct Images {
    const char* name;
    // Every guest range the images occupy, page-aligned; committed by the suite.
    std::vector<GuestBlock> ranges;
    // Writes PC `pc`'s image (0 or 1; PC 0 plays side 0).
    void (*load)(int pc);
    // What the match needs alike on both PCs, read right after a PC's comparison.
    std::vector<uint32_t> (*agreed)();
    // The expected agreed words, when the edition knows them (empty: only alike).
    std::vector<uint32_t> expected;
    // The length of a shorter peer list, and how it compares.
    uint32_t short_peer_words;
    std::vector<BadWord> bad_words;
    ShortPeer short_peer = ShortPeer::Padded;
    // Refused: what a short list leaves as this PC's image has it, and the line it gives.
    std::vector<uint32_t> (*kept)() = nullptr;
    const char* refusal_line = nullptr;
};

inline std::string PrintImages(const ::testing::TestParamInfo<const Images*>& info) {
    return info.param->name;
}

// One PC's state after its comparison.
struct Pc {
    std::vector<uint8_t> image;
    std::vector<uint32_t> agreed;
    uint32_t hash = 0;
    std::vector<std::string> lines;
};

class TwoPcs : public ::testing::TestWithParam<const Images*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory::Reserve());
        for (const GuestBlock& range : images().ranges) {
            ASSERT_TRUE(memory::Commit(range.address, range.size, memory::PAGE_READWRITE));
        }
    }
    void TearDown() override {
        for (const GuestBlock& range : images().ranges) {
            memory::Decommit(range.address, range.size);
        }
    }
    const Images& images() const { return *GetParam(); }

    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> bytes;
        for (const GuestBlock& range : images().ranges) {
            const uint8_t* at = memory::GuestBase() + range.address;
            bytes.insert(bytes.end(), at, at + range.size);
        }
        return bytes;
    }

    std::vector<uint32_t> words(int pc) const {
        images().load(pc);
        std::vector<uint32_t> built;
        GameAdapter::BuildMatchSetup(built);
        return built;
    }

    // PC `pc` loads its image and compares its words with `theirs` as side `pc`.
    Pc meet(int pc, const std::vector<uint32_t>& theirs) const {
        const std::vector<uint32_t> ours = words(pc);
        std::vector<std::string> lines;
        setLogSink([&](int level, std::string_view text) {
            lines.push_back(std::to_string(level) + " " + std::string(text));
        });
        X86Context context;
        GameAdapter::CompareMatchSetups(context, pc, ours, theirs, nullptr);
        setLogSink({});
        Pc after;
        after.agreed = images().agreed();
        after.hash = GameAdapter::StateHash();
        after.image = snapshot();
        after.lines = lines;
        return after;
    }

    static bool logged(const Pc& pc, const std::string& part) {
        for (const std::string& line : pc.lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(TwoPcs, BothPcsAgreeOnWhatTheMatchNeeds) {
    const std::vector<uint32_t> words_of[2] = {words(0), words(1)};
    ASSERT_NE(words_of[0], words_of[1]) << "the two images must differ";
    const Pc zero = meet(0, words_of[1]);
    const Pc one = meet(1, words_of[0]);
    EXPECT_EQ(zero.agreed, one.agreed);
    if (!images().expected.empty()) {
        EXPECT_EQ(zero.agreed, images().expected);
    }
    EXPECT_EQ(zero.hash, one.hash);
}

TEST_P(TwoPcs, AShortPeerListComparesAsIfItsMissingWordsWereZero) {
    if (images().short_peer != ShortPeer::Padded) {
        GTEST_SKIP() << "this edition refuses a short peer list";
    }
    const std::vector<uint32_t> full = words(1);
    ASSERT_GT(full.size(), images().short_peer_words);
    std::vector<uint32_t> cut(full.begin(), full.begin() + images().short_peer_words);
    std::vector<uint32_t> zeroed = cut;
    zeroed.resize(full.size(), 0);
    const Pc from_cut = meet(0, cut);
    const Pc from_zeroed = meet(0, zeroed);
    EXPECT_TRUE(from_cut.image == from_zeroed.image);
    EXPECT_EQ(from_cut.agreed, from_zeroed.agreed);
    EXPECT_EQ(from_cut.lines, from_zeroed.lines);
}

TEST_P(TwoPcs, AShortPeerListIsRefusedWithItsLine) {
    if (images().short_peer != ShortPeer::Refused) {
        GTEST_SKIP() << "this edition pads a short peer list";
    }
    for (int pc = 0; pc < 2; ++pc) {
        const std::vector<uint32_t> full = words(1 - pc);
        ASSERT_GT(full.size(), images().short_peer_words);
        const std::vector<uint32_t> cut(full.begin(), full.begin() + images().short_peer_words);
        images().load(pc);
        const std::vector<uint32_t> before = images().kept();
        const Pc refused = meet(pc, cut);
        EXPECT_EQ(images().kept(), before) << "PC " << pc;
        EXPECT_TRUE(logged(refused, images().refusal_line)) << "PC " << pc;
        // The whole list does change them: the images differ there.
        const Pc taken = meet(pc, full);
        EXPECT_NE(images().kept(), before) << "PC " << pc;
        EXPECT_FALSE(logged(taken, images().refusal_line)) << "PC " << pc;
    }
}

TEST_P(TwoPcs, APeerWordOutOfRangeChangesNothingAndIsLogged) {
    for (const BadWord& bad : images().bad_words) {
        // Side 1 takes side 0's words where it takes any: the bad word against our own value.
        std::vector<uint32_t> theirs = words(0);
        const std::vector<uint32_t> ours = words(1);
        theirs[bad.index] = ours[bad.index];
        const Pc kept = meet(1, theirs);
        theirs[bad.index] = bad.value;
        const Pc refused = meet(1, theirs);
        EXPECT_TRUE(kept.image == refused.image) << "word " << bad.index;
        EXPECT_EQ(kept.agreed, refused.agreed) << "word " << bad.index;
        EXPECT_TRUE(logged(refused, bad.line)) << "word " << bad.index << ": " << bad.line;
        EXPECT_FALSE(logged(kept, bad.line)) << "word " << bad.index;
    }
}

} // namespace two_pcs
