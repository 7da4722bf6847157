// A game's bank pair as the jukebox rebuilds it: the bytes as a stream bank that one short song
// replaces in full (claims, layout, relative streams), and as a bank descriptor (stream roles,
// finish streams, the cue rule's fallback, the sound-table flags).
#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstdint>
#include <fstream>
#include <vector>

#include "launcher/jukebox/cue_events.h"
#include "launcher/jukebox/rebuild_bank.h"
#include "launcher/jukebox/stream_bank.h"
#include "launcher/jukebox/stream_selection.h"
#include "tests/fuzz/temp_file.h"

namespace {

// A tenth of a second of a quiet tone as a 16-bit stereo WAV, written once.
const std::string& SongPath() {
    static const std::string path = [] {
        const std::string p = fuzz::ScratchPath("song.wav");
        const int frames = 4410;
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>((i % 100) * 40 - 2000);
        }
        const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
        std::ofstream out(p, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(2);
        u32(44100);
        u32(44100 * 4);
        u16(4);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Every distinct stream format converts the song once: a crafted table of thousands of
    // formats is legitimate work, only slow, so the rebuild is fuzzed on banks of a few streams.
    jukebox::StreamBank bank;
    const bool small = !jukebox::readBank(bytes, &bank) || bank.streams.size() <= 16;
    QByteArray out;
    QString error;
    QList<int> cleared;
    QMap<int, double> times;
    const QMap<int, int> roles{{0, 1}, {1, 2}, {2, 3}};
    if (small) {
        jukebox::rebuildBank(bytes, {{{-1}, QString::fromStdString(SongPath())}}, 600, &out, &error,
                             &cleared, nullptr, &times, &roles, nullptr);
    }

    const QMap<int, double> lengths = jukebox::streamLengthMap(bytes);
    jukebox::streamRoles(bytes);
    jukebox::finishStreams(bytes, lengths);
    jukebox::resolveStreams({-2}, bytes, lengths);
    jukebox::markSoundsAbsolute(bytes, {0, 1, 7});
    return 0;
}
