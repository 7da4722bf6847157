// The games' sound banks: the same bytes read as a stream bank (.msx: the table, each stream's
// WAVE header, its ADPCM data decoded) and as a bank descriptor (.mbx: cue events, the looping
// cue's streams, the patched times).
#include <QByteArray>
#include <QMap>

#include <algorithm>
#include <cstdint>

#include "launcher/jukebox/cue_events.h"
#include "launcher/jukebox/stream_bank.h"
#include "launcher/jukebox/xbox_adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    jukebox::StreamBank bank;
    QString error;
    QMap<int, double> lengths;
    if (jukebox::readBank(bytes, &bank, &error)) {
        for (jukebox::BankStream& stream : bank.streams) {
            if (!jukebox::readWavHeader(bytes, &stream)) {
                continue;
            }
            lengths.insert(stream.id, stream.seconds());
            if (stream.dataOffset < size && stream.channels > 0 && stream.channels <= 8) {
                const qint64 available = static_cast<qint64>(size - stream.dataOffset);
                const qint64 take = std::min<qint64>({available, stream.dataSize, 1 << 16});
                jukebox::decodeXboxAdpcm(bytes.constData() + stream.dataOffset, take,
                                         stream.channels);
            }
        }
    }
    jukebox::readCueEvents(bytes);
    jukebox::cueStreams(bytes, &lengths);
    QMap<int, double> times;
    times.insert(0, 12.5);
    times.insert(1, 0.0);
    jukebox::patchCueEvents(bytes, &times);
    return 0;
}
