/*
 * Checks the netplay message format by building messages and reading them back from the same
 * buffer. Passing a reader a smaller length than was built stands in for a datagram cut short,
 * since the bytes themselves stay intact. Fixed fields must be present in full or the read fails,
 * while lists are capped by the builder and shortened to the whole entries that arrived.
 */
#include <gtest/gtest.h>

#include "runtime/netplay/wire.h"

namespace {

using namespace netplay;

TEST(Wire, HeadersNeedTheMagicAndEightBytes) {
    Message message;
    BuildHeader(message, INPUTS, 1, 0x1234);
    ASSERT_EQ(message.length, 8);
    MessageHeader header;
    ASSERT_TRUE(ReadHeader(message.data, 8, header));
    EXPECT_EQ(header.type, INPUTS);
    EXPECT_EQ(header.side, 1);
    EXPECT_EQ(header.match, 0x1234);
    EXPECT_EQ(message.data[6], 0x34); // little-endian on the wire
    EXPECT_FALSE(ReadHeader(message.data, 7, header));
    // Byte 3 belongs to the magic, so the full length no longer helps.
    message.data[3] = 'X';
    EXPECT_FALSE(ReadHeader(message.data, 8, header));
}

TEST(Wire, ReadyCarriesItsDelayOnlyWhenLongEnough) {
    Message message;
    BuildReady(message, 0, 3, {0xABCD0001, {7, 8, 9}, 4});
    ASSERT_EQ(message.length, 26); // 14 + 4n
    struct Case {
        size_t length;
        size_t words;
        int32_t delay;
    };
    // The words start at byte 13 and the delay follows them: 13 + 4 * 3 = 25, so 25 bytes hold all
    // three words but no delay, which then reads as -1.
    for (const Case& c : {Case{26, 3, 4}, Case{25, 3, -1}, Case{21, 2, -1}, Case{13, 0, -1}}) {
        ReadyBody body;
        ASSERT_TRUE(ReadReady(message.data, c.length, body)) << c.length;
        EXPECT_EQ(body.nonce, 0xABCD0001u);
        EXPECT_EQ(body.words.size(), c.words) << c.length;
        EXPECT_EQ(body.delay, c.delay) << c.length;
    }
    ReadyBody body;
    EXPECT_FALSE(ReadReady(message.data, 12, body));
    // A sender with more than 64 setup words sends the first 64.
    BuildReady(message, 0, 3, {1, std::vector<uint32_t>(70, 5), 2});
    EXPECT_EQ(message.length, 14 + 4 * 64);
    ASSERT_TRUE(ReadReady(message.data, static_cast<size_t>(message.length), body));
    EXPECT_EQ(body.words.size(), 64u);
    EXPECT_EQ(body.delay, 2);
}

TEST(Wire, InputsKeepOnlyTheRecordsInsideTheDatagram) {
    InputsBody sent;
    sent.acknowledgement = 17;
    sent.frame = 30;
    sent.lead = 0xFFFFFFFE;
    sent.first = 20;
    for (uint32_t i = 0; i < 60; ++i) {
        // Each record differs through its index, so comparing record 47 later also catches a
        // shifted or repeated one.
        sent.records.push_back({i, 0x807F807F ^ i});
    }
    Message message;
    BuildInputs(message, 1, 2, sent);
    ASSERT_EQ(message.length, 25 + 8 * 48); // at most 48 records
    InputsBody got;
    ASSERT_TRUE(ReadInputs(message.data, static_cast<size_t>(message.length), got));
    EXPECT_EQ(got.records.size(), 48u);
    EXPECT_EQ(got.acknowledgement, 17u);
    EXPECT_EQ(got.lead, 0xFFFFFFFEu);
    EXPECT_EQ(got.records[47], sent.records[47]);
    // A count of 48 with 10 records carried stores 10; 9 bytes more than 10 records still 10.
    for (size_t length : {size_t{25 + 80}, size_t{25 + 80 + 7}}) {
        // 80 / 8 and 87 / 8 both give 10 whole records. The body still holds 48 from the read
        // before, so the count also shows that old records are dropped.
        ASSERT_TRUE(ReadInputs(message.data, length, got));
        EXPECT_EQ(got.records.size(), 10u) << length;
    }
    EXPECT_FALSE(ReadInputs(message.data, 24, got));
}

TEST(Wire, ChecksAndPicksHaveTheirMinimumLengths) {
    Message message;
    BuildCheck(message, CHECK, 0, 1, {90, 0x11111111, 0x22222222, true});
    ASSERT_EQ(message.length, 21);
    CheckBody check;
    ASSERT_TRUE(ReadCheck(message.data, 21, check));
    EXPECT_EQ(check.frame, 90u);
    EXPECT_EQ(check.counters_hash, 0x22222222u);
    EXPECT_TRUE(check.loading);
    // The last byte is required here, unlike the optional delay of a ready message.
    EXPECT_FALSE(ReadCheck(message.data, 20, check));

    BuildPicks(message, 0, 1, {});
    EXPECT_EQ(message.length, 8); // no picks: the bare header, which a receiver ignores
    std::vector<uint32_t> words;
    EXPECT_FALSE(ReadPicks(message.data, 8, words));
    BuildPicks(message, 0, 1, std::vector<uint32_t>(12, 0xC5));
    EXPECT_EQ(message.length, 9 + 4 * 8);
    ASSERT_TRUE(ReadPicks(message.data, static_cast<size_t>(message.length), words));
    EXPECT_EQ(words.size(), 8u);
    // 14 bytes follow the first 9: three words and 2 spare bytes.
    ASSERT_TRUE(ReadPicks(message.data, 9 + 4 * 3 + 2, words)); // a cut word is not taken
    EXPECT_EQ(words.size(), 3u);
}

} // namespace
