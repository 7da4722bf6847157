#include "runtime/netplay/input_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace netplay {
namespace {

InputRecord pressed(uint32_t buttons) {
    InputRecord record;
    record.buttons = buttons;
    return record;
}

// An inputs message from the peer with `count` records from `first`, the n-th pressing n + 1.
InputsBody fromPeer(uint32_t first, uint32_t count, uint32_t frame, uint32_t ack = 0) {
    InputsBody body;
    body.acknowledgement = ack;
    body.frame = frame;
    body.lead = 2;
    body.first = first;
    for (uint32_t i = 0; i < count; ++i) {
        body.records.push_back(pressed(first + i + 1));
    }
    return body;
}

// What the peer sends: kept from its first record, never changed by a later copy, up to the
// window past this game's frame; the first missing frame is what this game acknowledges, and the
// prediction of a frame is the peer's latest input at or before it.
TEST(InputQueue, StoresThePeersInputsOnceWithinTheWindow) {
    InputQueue queue;
    queue.DefaultRemote(2);
    EXPECT_EQ(queue.FirstMissing(), 2u);

    queue.Store(fromPeer(2, 3, 4), 0);
    EXPECT_EQ(queue.FirstMissing(), 5u);
    EXPECT_EQ(queue.RemoteAt(3), pressed(4));
    EXPECT_EQ(queue.PeerFrame(), 4u);
    EXPECT_EQ(queue.PeerLead(), 2u);

    // A resent copy with other buttons changes nothing that came.
    InputsBody again = fromPeer(3, 2, 5);
    again.records[0] = pressed(0x80);
    queue.Store(again, 0);
    EXPECT_EQ(queue.RemoteAt(3), pressed(4));

    // A gap: frame 9 came, 5 to 8 did not; the prediction of 7 is frame 4's input.
    queue.Store(fromPeer(9, 1, 9), 0);
    EXPECT_EQ(queue.FirstMissing(), 5u);
    EXPECT_FALSE(queue.HasRemote(7));
    EXPECT_EQ(queue.PredictRemote(7), pressed(5));
    EXPECT_EQ(queue.PredictRemote(12), pressed(10));

    // An older message does not move the peer's frame back.
    queue.Store(fromPeer(5, 1, 3), 0);
    EXPECT_EQ(queue.PeerFrame(), 9u);

    // Past the window from this game's frame, nothing is kept.
    queue.Store(fromPeer(INPUT_WINDOW_FRAMES + 10, 2, 20), 9);
    EXPECT_FALSE(queue.HasRemote(INPUT_WINDOW_FRAMES + 10));
    EXPECT_FALSE(queue.HasRemote(INPUT_WINDOW_FRAMES + 11));
    queue.Store(fromPeer(INPUT_WINDOW_FRAMES + 9, 2, 20), 9);
    EXPECT_TRUE(queue.HasRemote(INPUT_WINDOW_FRAMES + 9));
    EXPECT_FALSE(queue.HasRemote(INPUT_WINDOW_FRAMES + 10));
}

// What this game sends: from just before the first frame the peer lacks, at most a datagram's
// records ending at the last input, with this game's acknowledgement and lead.
TEST(InputQueue, SendsFromWhatThePeerLacks) {
    struct Case {
        const char* name;
        uint32_t locals; // inputs of frames 0 .. locals - 1
        uint32_t peer_ack;
        uint32_t first;   // the first record sent
        uint32_t records; // how many
    };
    const Case cases[] = {
        {"nothing acknowledged", 10, 0, 0, 10},
        {"from before the first frame lacked", 10, 6, 5, 5},
        {"all acknowledged: the last input again", 10, 40, 9, 1},
        {"more than a datagram: the newest ones", 200, 0, 200 - MAX_INPUT_RECORDS,
         MAX_INPUT_RECORDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputQueue queue;
        InputsBody body;
        EXPECT_FALSE(queue.FillSend(body, 0));
        for (uint32_t frame = 0; frame < c.locals; ++frame) {
            queue.PutLocal(frame, pressed(frame + 1));
        }
        queue.NoteAcknowledgement(c.peer_ack);
        queue.Store(fromPeer(0, 3, 1), c.locals);
        ASSERT_TRUE(queue.FillSend(body, c.locals));
        EXPECT_EQ(body.first, c.first);
        ASSERT_EQ(body.records.size(), c.records);
        EXPECT_EQ(body.records.front(), pressed(c.first + 1));
        EXPECT_EQ(body.records.back(), pressed(c.locals));
        EXPECT_EQ(body.acknowledgement, 3u);
        EXPECT_EQ(body.frame, c.locals);
        EXPECT_EQ(body.lead, c.locals - 1);
    }
}

// Trimming forgets the peer's inputs before the frame, but this game's only once the peer has
// had them for a while; an acknowledgement never goes back.
TEST(InputQueue, TrimKeepsWhatThePeerMayStillAskFor) {
    InputQueue queue;
    for (uint32_t frame = 0; frame < 300; ++frame) {
        queue.PutLocal(frame, pressed(frame + 1));
    }
    queue.Store(fromPeer(0, 300, 300, 100), 0);
    queue.NoteAcknowledgement(50);
    EXPECT_EQ(queue.PeerAcknowledged(), 100u);

    queue.Trim(200);
    EXPECT_EQ(queue.Remote().begin()->first, 200u);
    EXPECT_EQ(queue.Local().begin()->first, 100u - 64u);
    EXPECT_EQ(queue.LocalAt(0), InputRecord{});

    queue.NoteAcknowledgement(290);
    queue.Trim(210);
    EXPECT_EQ(queue.Local().begin()->first, 210u);

    // A new match forgets the peer's progress too; ClearInputs keeps it.
    queue.ClearInputs();
    EXPECT_TRUE(queue.Local().empty());
    EXPECT_EQ(queue.PeerAcknowledged(), 290u);
    queue.Clear();
    EXPECT_EQ(queue.PeerAcknowledged(), 0u);
    EXPECT_EQ(queue.FirstMissing(), 0u);
    EXPECT_EQ(queue.PeerFrame(), 0u);
}

} // namespace
} // namespace netplay
