/*
 * Builds small sound banks in memory and checks what jukebox::readBank makes of them, for both
 * table layouts, for other version numbers and for damaged bytes. bankV1 and bankV2 write a
 * complete bank through put32; a test reads it as it stands or first overwrites single fields, so
 * the offset arithmetic in the tests has to follow the layouts those two builders write. Some
 * tests reuse one StreamBank for successive reads and so rely on readBank replacing the earlier
 * result.
 */
#include "launcher/jukebox/stream_bank.h"

#include <random>

#include <gtest/gtest.h>

#include "launcher/jukebox/byte_reader.h"
#include "launcher/jukebox/xbox_adpcm.h"

namespace {

using jukebox::BankStream;
using jukebox::StreamBank;

QByteArray zeros(qint64 n) {
    return QByteArray(n, '\0');
}

// Grows the buffer with zero bytes when the four bytes at `at` would pass its end, so that
// writeU32 has room; a long enough buffer keeps its size.
void put32(QByteArray& b, qint64 at, quint32 v) {
    if (b.size() < at + 4) {
        b.resize(at + 4, '\0');
    }
    jukebox::writeU32(b, at, v);
}

// A version 1 bank whose streams are 48-byte-header ADPCM files of dataBytes each.
QByteArray bankV1(const QList<int>& ids, quint32 dataBytes, int channels = 2, int rate = 44100) {
    QByteArray b = zeros(2048);
    // The table lives in the first 2048 bytes and the sounds are appended behind it: with 36 data
    // bytes each, the first starts at 2048 and the second at 2048 + 48 + 36 = 2132. The table has
    // room for 168 entries of 12 bytes; more would overwrite the first sound.
    put32(b, 0, 1);
    put32(b, 4, quint32(ids.size()));
    for (int i = 0; i < ids.size(); ++i) {
        const quint32 offset = quint32(b.size());
        QByteArray file = jukebox::xboxAdpcmWavHeader(channels, rate, dataBytes, true);
        file.append(zeros(dataBytes));
        b.append(file);
        put32(b, 24 + 12 * i, 0xABCD0000u | quint32(ids[i]));
        put32(b, 28 + 12 * i, offset);
        put32(b, 32 + 12 * i, quint32(file.size()));
    }
    return b;
}

TEST(StreamBankV1, ReadsEntriesAndHeaderSize) {
    const QByteArray b = bankV1({5, 9}, 72 * 10);
    StreamBank bank;
    QString error;
    ASSERT_TRUE(jukebox::readBank(b, &bank, &error)) << error.toStdString();
    EXPECT_EQ(bank.version, 1);
    ASSERT_EQ(bank.streams.size(), 2);
    const BankStream& s = bank.streams[1];
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(s.id, 9); // upper 16 bits ignored
    EXPECT_EQ(s.headerOffset, s.offset);
    EXPECT_EQ(s.dataOffset, s.offset + 48);
    EXPECT_EQ(s.dataSize, 720u);
    EXPECT_EQ(s.formatTag, 0x69);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_FALSE(s.relative);
    EXPECT_EQ(bank.headerSize, 2048u);
    EXPECT_EQ(bank.dataAreaBase, 0u);
    EXPECT_DOUBLE_EQ(s.seconds(), 10.0 * 64 / 44100);
}

TEST(StreamBankV1, TableLimitsAndEarlyEnds) {
    // 2000 entries all naming one valid sound: at most 1024 are read.
    QByteArray many = zeros(24 + 12 * 2000);
    put32(many, 0, 1);
    put32(many, 4, 2000);
    // The table ends at 24 + 12 * 2000 = 24024, where the one sound starts. Its size in every
    // entry is the 48-byte header plus 36 data bytes, 84.
    const quint32 offset = quint32(many.size());
    many.append(jukebox::xboxAdpcmWavHeader(1, 22050, 36, true) + zeros(36));
    for (int i = 0; i < 2000; ++i) {
        put32(many, 24 + 12 * i, quint32(i));
        put32(many, 28 + 12 * i, offset);
        put32(many, 32 + 12 * i, 84);
    }
    StreamBank bank;
    ASSERT_TRUE(jukebox::readBank(many, &bank, nullptr));
    EXPECT_EQ(bank.streams.size(), 1024);

    // A zero size ends the table: two streams.
    QByteArray three = bankV1({1, 2, 3}, 36);
    // The third entry starts at 24 + 2 * 12 = 48, so its size field is at 56.
    put32(three, 32 + 24, 0);
    ASSERT_TRUE(jukebox::readBank(three, &bank, nullptr));
    EXPECT_EQ(bank.streams.size(), 2);

    // A table cut by the end of the file holds the streams before it; a short file none.
    QByteArray cut = bankV1({1}, 36).left(30);
    put32(cut, 4, 3);
    // The buffer has only 30 bytes, so left(36) returns it whole. The first entry needs bytes 24
    // to 35 and is itself cut, which leaves no stream although the count says 3.
    ASSERT_TRUE(jukebox::readBank(cut.left(36), &bank, nullptr));
    EXPECT_TRUE(bank.streams.isEmpty());
    QByteArray tiny = zeros(6);
    // Six bytes hold the version but not the whole count at 4 to 7. The read still succeeds, with
    // the file's own length as header size.
    tiny[0] = 1;
    ASSERT_TRUE(jukebox::readBank(tiny, &bank, nullptr));
    EXPECT_EQ(bank.headerSize, 6u);
}

TEST(StreamBankV1, BadEntriesFailWithTheStreamId) {
    struct Case {
        const char* name;
        quint32 offset;
        quint32 size;
        bool zeroChannels;
    };
    const Case cases[] = {
        {"past the end", 2048, 1u << 20, false},
        {"wrapping offset", 0xFFFFFFF0u, 0x20, false},
        {"zero channels", 0, 0, true},
    };
    // Only the second entry is spoiled. The bank is 2048 + 2 * 84 = 2216 bytes long, so a size of
    // 1 MiB leaves it, while 0xFFFFFFF0 + 0x20 would be 0x10 in 32-bit arithmetic and look as if
    // it fitted.
    for (const Case& c : cases) {
        QByteArray b = bankV1({4, 7}, 36);
        if (c.zeroChannels) {
            // The table stays valid here: its offset leads to the sound's WAV header, where the
            // channel count is the 16-bit field at 22.
            const quint32 second = jukebox::readU32(b, 28 + 12);
            jukebox::writeU16(b, second + 22, 0);
        } else {
            put32(b, 28 + 12, c.offset);
            put32(b, 32 + 12, c.size);
        }
        StreamBank bank;
        QString error;
        EXPECT_FALSE(jukebox::readBank(b, &bank, &error)) << c.name;
        EXPECT_EQ(error, QStringLiteral("stream 7 is not a sound of the bank")) << c.name;
        EXPECT_EQ(bank.streams.size(), 1) << c.name; // the streams before stay
    }
}

TEST(StreamBank, OtherVersionsFail) {
    StreamBank bank;
    QString error;
    // Two bytes are too few for the 32-bit version field, and the message then names version 0.
    EXPECT_FALSE(jukebox::readBank(QByteArray(2, '\1'), &bank, &error));
    EXPECT_EQ(error, QStringLiteral("not a sound bank (version 0)"));
    QByteArray v3 = zeros(64);
    v3[0] = 3;
    EXPECT_FALSE(jukebox::readBank(v3, &bank, &error));
    EXPECT_EQ(error, QStringLiteral("not a sound bank (version 3)"));
    EXPECT_FALSE(jukebox::readBank(QByteArray(), &bank, nullptr));
}

// A version 2 bank: entries at 52, 40-byte headers in the header area, data after it.
struct V2Entry {
    int id;
    quint32 dataOffset;
    quint32 dataSize;
    quint32 headerOffset;
    bool relative;
};

QByteArray bankV2(const QList<V2Entry>& entries, quint32 relativeAreaSize, qint64 fileSize) {
    QByteArray b = zeros(fileSize);
    put32(b, 0, 2);
    // The stored count is one more than the number of entries, so an empty table stores 1.
    put32(b, 4, quint32(entries.size() + 1));
    put32(b, 20, relativeAreaSize);
    for (int i = 0; i < entries.size(); ++i) {
        const V2Entry& e = entries[i];
        const qint64 at = 52 + 24 * i;
        put32(b, at, quint32(e.id));
        put32(b, at + 4, e.dataOffset);
        put32(b, at + 8, e.dataSize);
        put32(b, at + 12, e.headerOffset);
        put32(b, at + 20, e.relative ? 1 : 0);
        // Exactly 40 bytes are replaced by the 40-byte header form, which keeps the file size and
        // all other offsets as they were.
        b.replace(e.headerOffset, 40, jukebox::xboxAdpcmWavHeader(1, 32000, e.dataSize, false));
    }
    return b;
}

TEST(StreamBankV2, RelativeAndAbsoluteEntries) {
    const QList<V2Entry> entries{{3, 4096, 360, 200, false}, {8, 100, 720, 2100, true}};
    StreamBank bank;
    QString error;
    // Header area: the header at 2100 + 40 rounds up to 4096.
    ASSERT_TRUE(jukebox::readBank(bankV2(entries, 1000, 8192), &bank, &error))
        << error.toStdString();
    EXPECT_EQ(bank.headerSize, 4096u);
    EXPECT_EQ(bank.dataAreaBase, 4096u);
    ASSERT_EQ(bank.streams.size(), 2);
    EXPECT_EQ(bank.streams[0].dataOffset, 4096u);
    EXPECT_FALSE(bank.streams[0].relative);
    // A relative offset counts from the data area base, 4096 + 100, while `offset` still reports
    // the stored 100.
    EXPECT_EQ(bank.streams[1].dataOffset, 4196u);
    EXPECT_TRUE(bank.streams[1].relative);
    EXPECT_EQ(bank.streams[1].offset, 100u);
    EXPECT_EQ(bank.streams[1].headerOffset, 2100u);
    EXPECT_EQ(bank.streams[1].sampleRate, 32000);
    EXPECT_DOUBLE_EQ(bank.streams[1].seconds(), 20.0 * 64 / 32000);

    // Without a relative data area the flag changes nothing.
    ASSERT_TRUE(jukebox::readBank(bankV2(entries, 0, 8192), &bank, &error));
    EXPECT_EQ(bank.dataAreaBase, 0u);
    EXPECT_EQ(bank.streams[1].dataOffset, 100u);
}

TEST(StreamBankV2, TableErrors) {
    StreamBank bank;
    QString error;
    QByteArray b = bankV2({}, 0, 52);
    ASSERT_TRUE(jukebox::readBank(b, &bank, &error));
    EXPECT_TRUE(bank.streams.isEmpty());
    EXPECT_EQ(bank.headerSize, 2048u);

    // A stored 0 would mean minus one entries and 4098 means 4097. Two entries need 52 + 2 * 24 =
    // 100 bytes.
    for (quint32 stored : {0u, 4098u, 3u}) { // 3: two entries, but the file ends at 52
        put32(b, 4, stored);
        error.clear();
        EXPECT_FALSE(jukebox::readBank(b, &bank, &error)) << stored;
        EXPECT_EQ(error, QStringLiteral("not a sound bank")) << stored;
    }
    // The cut falls inside the count field. Version 1 accepts such a file as an empty bank;
    // version 2 does not.
    EXPECT_FALSE(jukebox::readBank(b.left(6), &bank, &error));
    EXPECT_EQ(error, QStringLiteral("not a sound bank"));
}

TEST(StreamBankV2, OffsetsThatWouldWrapAreRefused) {
    StreamBank bank;
    QString error;
    // A header offset near 4 GiB: its 32-bit header area would wrap to a small size.
    QByteArray b = bankV2({{1, 2048, 36, 100, false}}, 0, 4096);
    // 64 is 52 + 12, the header offset of the first entry. In 32 bits, 0xFFFFFFF0 + 40 comes out
    // as 24.
    put32(b, 64, 0xFFFFFFF0u);
    EXPECT_FALSE(jukebox::readBank(b, &bank, &error));
    EXPECT_EQ(error, QStringLiteral("not a sound bank"));

    // A relative data offset that wraps past 4 GiB with the area base.
    b = bankV2({{6, 0xFFFFF000u, 36, 100, true}}, 1, 4096);
    EXPECT_FALSE(jukebox::readBank(b, &bank, &error));
    EXPECT_EQ(error, QStringLiteral("stream 6 is not a sound of the bank"));

    // A header whose 40 bytes run past the end of the file.
    b = bankV2({{2, 2048, 36, 100, false}}, 0, 4096);
    // Copies the first 30 header bytes to the end of the file, so the format fields can still be
    // read there, but 40 bytes from 4066 would end at 4106, ten past the end.
    b.replace(4096 - 30, 30, b.mid(100, 30));
    put32(b, 64, 4096 - 30);
    EXPECT_FALSE(jukebox::readBank(b, &bank, &error));
    EXPECT_EQ(error, QStringLiteral("stream 2 is not a sound of the bank"));
}

TEST(BankStream, SecondsOnlyForAdpcm) {
    BankStream s;
    EXPECT_EQ(s.seconds(), 0.0);
    s.formatTag = 1;
    s.channels = 2;
    s.sampleRate = 44100;
    s.dataSize = 100000;
    EXPECT_EQ(s.seconds(), 0.0);
    s.formatTag = 0x69;
    s.dataSize = 72 * 3 + 71; // partial blocks do not count
    EXPECT_DOUBLE_EQ(s.seconds(), 3.0 * 64 / 44100);
}

} // namespace

namespace {

// Damaged banks and descriptors: random bytes overwritten and random cuts never crash, and a
// bank that reads leaves every stream's data inside the file.
TEST(StreamBank, DamagedFilesAreReadSafely) {
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    const QByteArray v1 = bankV1({1, 2, 3}, 360);
    const QByteArray v2 =
        bankV2({{3, 4096, 360, 200, false}, {8, 100, 720, 2100, true}}, 1000, 8192);
    for (const QByteArray& original : {v1, v2}) {
        for (int round = 0; round < 3000; ++round) {
            QByteArray damaged = original;
            const int edits = 1 + int(random() % 8);
            for (int e = 0; e < edits; ++e) {
                // Mostly the header and table, where the offsets are.
                const qint64 at = random() % 4 ? random() % 160 : random() % damaged.size();
                damaged[at] = char(random() % 4 ? random() : 0xFF);
            }
            if (round % 5 == 0) {
                damaged.truncate(qsizetype(random() % damaged.size()));
            }
            StreamBank bank;
            QString error;
            if (jukebox::readBank(damaged, &bank, &error)) {
                for (const BankStream& s : bank.streams) {
                    // The sums are taken in 64 bits, since a 32-bit sum could wrap to a small
                    // value and pass. The 28 bytes reach to the end of the header's sample rate
                    // field.
                    ASSERT_LE(qint64(s.dataOffset) + s.dataSize, damaged.size());
                    ASSERT_LE(qint64(s.headerOffset) + 28, damaged.size());
                }
            } else {
                ASSERT_FALSE(error.isEmpty());
            }
        }
    }
}

} // namespace
