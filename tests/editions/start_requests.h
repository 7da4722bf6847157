#pragma once

// A launcher start's autopilot request over an edition's start modes: each edition gives its
// modes, each picked by hand over netplay or not, with or without costume flags, and its mode
// numbers; every mode goes through the same starts offline, online and watching.
//   ExpectStartRequests(ROWS);

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "runtime/training/autopilot/autopilot.h"
#include "runtime/training/game_adapter.h"

namespace start_requests {

struct ModeRow {
    const char* word;
    int32_t mode;     // the edition's number for it
    bool hand_picked; // online, an empty character word is picked by hand
    bool costumes;    // the start's extra numbers are the costume flags
};

inline void ExpectStartRequests(std::span<const ModeRow> rows) {
    struct Way {
        const char* name;
        bool online, watch;
    };
    const Way ways[] = {
        {"offline", false, false}, {"online", true, false}, {"watching", true, true}};
    for (const ModeRow& row : rows) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(row.word) + ", " + way.name);
            StartRequest start;
            start.mode = row.word;
            start.characters[0] = "";
            start.characters[1] = "3";
            start.extras[0] = 5;
            start.extras[1] = 7;
            start.online = way.online;
            start.watch = way.watch;
            start.side = 1;
            const autopilot::Request request = autopilot::RequestFrom(start);
            EXPECT_EQ(request.mode, row.mode);
            EXPECT_EQ(request.words[0], "");
            EXPECT_EQ(request.words[1], "3");
            EXPECT_TRUE(request.unlock);
            EXPECT_EQ(request.watch, way.watch);
            EXPECT_EQ(request.side, way.online && !way.watch ? 1 : -1);
            const bool by_hand = way.online && row.hand_picked;
            EXPECT_EQ(request.hand_pick[0], by_hand);
            EXPECT_FALSE(request.hand_pick[1]); // it has a character
            EXPECT_EQ(request.costume_flags[0], by_hand && row.costumes ? 5 : -1);
            EXPECT_EQ(request.costume_flags[1], by_hand && row.costumes ? 7 : -1);
        }
    }
}

} // namespace start_requests
