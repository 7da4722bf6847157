/*
 * Builds a new stream bank in memory from an old one and a list of songs. Streams are first
 * claimed for songs; each song with a claim is then decoded, matched in loudness, cut and encoded
 * once per role and format. After that the file is laid out: header area, kept relative streams,
 * then all other streams, with the table entries and the total size written last. Streams are
 * tracked by table index in the claims and the layout, but by id in the roles, times and cleared
 * list. The new bank is handed over only after the last check has passed.
 */
#include "launcher/jukebox/rebuild_bank.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "launcher/jukebox/byte_reader.h"
#include "launcher/jukebox/decode_file.h"
#include "launcher/jukebox/limiter.h"
#include "launcher/jukebox/loop_render.h"
#include "launcher/jukebox/loudness.h"
#include "launcher/jukebox/resample.h"
#include "launcher/jukebox/stream_bank.h"
#include "launcher/jukebox/stream_selection.h"
#include "launcher/jukebox/xbox_adpcm.h"

namespace jukebox {
namespace {

constexpr int ALL_STREAMS = -1;
// Only the first four minutes of a game stream are decoded to measure it.
constexpr double REFERENCE_SECONDS = 240.0;
// A shortfall below this is left as it is, which saves another limiter pass.
constexpr double MIN_CORRECTION_DB = 0.3;
constexpr int MAX_CORRECTIONS = 2;
constexpr qint64 STREAM_ALIGN = 2048;
constexpr qint64 RELATIVE_ALIGN = 4;
constexpr int MAX_MUSIC_CHANNELS = 8;
constexpr int MIN_MUSIC_RATE = 4000;
constexpr int MAX_MUSIC_RATE = 192000;

// (song, role, channels, rate): the unit that is encoded once and stored once.
using PieceId = std::tuple<int, int, int, int>;

// Where a stream's bytes ended up. The offset counts from the start of the file, or from the start
// of the relative area for a kept relative stream.
struct Placement {
    quint32 offset = 0;
    quint32 size = 0;
};

void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

// The range test relies on LoopBody being the lowest role and Silence the highest; a value outside
// them counts as LoopBody.
int roleOf(const QMap<int, int>* roles, int streamId) {
    const int role = roles ? roles->value(streamId, LoopBody) : LoopBody;
    return role >= LoopBody && role <= Silence ? role : LoopBody;
}

const QList<qint16>& pieceFor(const LoopPieces& pieces, int role) {
    switch (role) {
    case Intro:
        return pieces.intro;
    case IntroAndLoop:
        return pieces.introAndBody;
    case Silence:
        return pieces.silence;
    default:
        return pieces.body;
    }
}

// Appends zeros until the length counted from from is a multiple of alignment. With 5000 bytes,
// from 100 and alignment 2048, 4900 bytes are in use, which rounds up to 6144, so 1244 zeros are
// added. A length that already fits gets none.
void padTo(QByteArray* data, qint64 alignment, qint64 from = 0) {
    const qint64 used = data->size() - from;
    const qint64 padded = (used + alignment - 1) / alignment * alignment;
    data->append(QByteArray(padded - used, '\0'));
}

// The games' music is Xbox ADPCM in one to eight channels at an ordinary rate; a header that
// claims anything else is not a stream a song could be converted for.
bool isMusic(const BankStream& stream) {
    return stream.formatTag == XBOX_ADPCM_FORMAT_TAG && stream.channels >= 1 &&
           stream.channels <= MAX_MUSIC_CHANNELS && stream.sampleRate >= MIN_MUSIC_RATE &&
           stream.sampleRate <= MAX_MUSIC_RATE;
}

// Table index -> song number. Fails on a stream two songs name by id, or one that is not music.
bool claimStreams(const StreamBank& bank, const QList<SongAssignment>& songs,
                  QMap<int, int>* claims, QString* error) {
    // Table indexes held through ALL_STREAMS only. Such a claim is weak: a later song may take the
    // stream over.
    QSet<int> claimedByAll;
    for (int song = 0; song < songs.size(); ++song) {
        for (int wanted : songs[song].streams) {
            bool matched = false;
            for (const BankStream& stream : bank.streams) {
                if (wanted != ALL_STREAMS && stream.id != wanted) {
                    continue;
                }
                if (!isMusic(stream)) {
                    // The wildcard passes over streams that are not music, while an id that names
                    // one ends the search and is reported below.
                    if (wanted == ALL_STREAMS) {
                        continue;
                    }
                    break;
                }
                // Set before the claim is examined, so a wildcard that finds its music streams
                // already taken by id is no error.
                matched = true;
                const bool claimed = claims->contains(stream.index);
                const bool byAll = claimedByAll.contains(stream.index);
                if (wanted == ALL_STREAMS) {
                    // A claim by id outranks the wildcard in either order; between two wildcards
                    // the later song wins.
                    if (claimed && !byAll) {
                        continue;
                    }
                    claimedByAll.insert(stream.index);
                } else {
                    // Naming a stream twice within one song is allowed; only a different song is a
                    // conflict.
                    if (claimed && !byAll && claims->value(stream.index) != song) {
                        setError(error,
                                 QStringLiteral("stream %1 is given two songs").arg(stream.id));
                        return false;
                    }
                    // From here on the claim is firm. If song 0 takes all streams and song 1 names
                    // stream 7, song 1 gets it, and a song 2 that also names 7 fails.
                    claimedByAll.remove(stream.index);
                }
                claims->insert(stream.index, song);
            }
            if (!matched) {
                setError(error,
                         QStringLiteral("stream %1 is not a music stream of the bank").arg(wanted));
                return false;
            }
        }
    }
    return true;
}

// Measures the start of a game stream. The result is NaN when the data would run past the end of
// the bank, and the caller then leaves the song's level alone.
double referenceLoudness(const QByteArray& msx, const BankStream& reference) {
    // Counts 64 frames to a block, plus one for the fraction: at 44100 Hz this is 240 * 44100 / 64
    // + 1 = 165376 blocks. The next step caps it at the stream's own size.
    const qint64 blocks = qint64(REFERENCE_SECONDS * reference.sampleRate / 64.0 + 1.0);
    const qint64 bytes =
        std::min<qint64>(blocks * ADPCM_BLOCK_BYTES * reference.channels, reference.dataSize);
    if (qint64(reference.dataOffset) + bytes > msx.size()) {
        return std::nan("");
    }
    const QList<qint16> pcm =
        decodeXboxAdpcm(msx.constData() + reference.dataOffset, bytes, reference.channels);
    return loudness(pcm.constData(), pcm.size() / reference.channels, reference.channels,
                    reference.sampleRate);
}

// *to = from in to's own storage when it is large enough (a plain assignment would share, and the
// first write would copy into new memory).
void copyInto(const QList<qint16>& from, QList<qint16>* to) {
    to->resize(from.size());
    std::copy(from.begin(), from.end(), to->begin());
}

// The gain that brings converted to the reference loudness, within the limits; corrections only
// raise it, since the limiter can only take level away. Without a frame the limiter lowers, the
// gained song measures its own loudness moved by the gain, so no correction would be taken and
// none is measured; the gain is then applied to converted in place and *gained is not used.
double matchedGain(QList<qint16>& converted, int channels, int rate, double target,
                   double songLoudness, QList<qint16>* gained, bool* inPlace) {
    // A target of -14 and a song at -8 give -6 dB; a difference of 30 dB is held to the 20 dB
    // limit.
    double gain = std::clamp(target - songLoudness, MAX_CUT_DB, MAX_BOOST_DB);
    *inPlace = !limiterEngages(converted, gain);
    if (*inPlace) {
        applyGain(converted, channels, rate, gain);
        return gain;
    }
    copyInto(converted, gained);
    applyGain(*gained, channels, rate, gain);
    // For example, target -10 and song -25 start at 15 dB. If the limited result measures -11.5,
    // the step is 1.5 and the gain becomes 16.5; if it then measures -10.2, the missing 0.2 is
    // under the threshold and the loop ends.
    for (int i = 0; i < MAX_CORRECTIONS; ++i) {
        const double measured =
            loudness(gained->constData(), gained->size() / channels, channels, rate);
        if (!std::isfinite(measured)) {
            break;
        }
        const double step = std::min(MAX_BOOST_DB - gain, target - measured);
        // A result that is already too loud gives a negative step and stops here as well.
        if (step < MIN_CORRECTION_DB) {
            break;
        }
        gain += step;
        // Each pass starts again from the ungained song, so the limiter never works on audio it
        // has already limited.
        copyInto(converted, gained);
        applyGain(*gained, channels, rate, gain);
    }
    return gain;
}

} // namespace

// The order matters: claims must be complete before any song is decoded, and every piece must be
// encoded before the layout, which looks pieces up without checking that they exist.
bool rebuildBank(const QByteArray& msx, const QList<SongAssignment>& songs, double maxSeconds,
                 QByteArray* out, QString* error, QList<int>* clearedRelative, QList<double>* gains,
                 QMap<int, double>* times, const QMap<int, int>* roles, QList<LoopInfo>* loops) {
    StreamBank bank;
    if (!readBank(msx, &bank, error)) {
        return false;
    }
    QMap<int, int> claims;
    if (!claimStreams(bank, songs, &claims, error)) {
        return false;
    }
    if (gains) {
        *gains = QList<double>(songs.size(), 0.0);
    }
    if (loops) {
        *loops = QList<LoopInfo>(songs.size());
    }

    std::map<PieceId, QByteArray> encoded;
    // Call this only for claimed streams: for any other, the lookup would yield song 0.
    auto pieceIdOf = [&](const BankStream& stream) {
        return PieceId{claims.value(stream.index), roleOf(roles, stream.id), stream.channels,
                       stream.sampleRate};
    };

    // One set of song-sized buffers for all songs: their storage is reused song after song.
    QList<qint16> pcm;
    QList<qint16> converted;
    QList<qint16> gained;
    for (int song = 0; song < songs.size(); ++song) {
        QList<const BankStream*> claimed;
        QList<QPair<int, int>> formats;
        const BankStream* reference = nullptr;
        for (const BankStream& stream : bank.streams) {
            // The default of -1 matches no song, so unclaimed streams are passed over.
            if (claims.value(stream.index, -1) != song) {
                continue;
            }
            claimed.append(&stream);
            const QPair<int, int> format{stream.channels, stream.sampleRate};
            if (!formats.contains(format)) {
                formats.append(format);
            }
            // The longest claimed stream sets the loudness target for the whole song; on equal
            // lengths the first in the table stays.
            if (!reference || stream.seconds() > reference->seconds()) {
                reference = &stream;
            }
        }
        // A song whose streams all went to other songs is not even decoded, and its gain stays 0.
        if (claimed.isEmpty()) {
            continue;
        }

        int rate = 0;
        int channels = 0;
        if (!decodeFile(songs[song].path, &rate, &channels, &pcm, error, maxSeconds)) {
            return false;
        }
        // The loop is sought once, in the decoded song, so all formats are cut from the same
        // LoopInfo.
        const LoopInfo loop = findLoop(pcm, channels, rate);
        if (loops) {
            (*loops)[song] = loop;
        }
        const double target = referenceLoudness(msx, *reference);
        const double songLoudness =
            loudness(pcm.constData(), pcm.size() / channels, channels, rate);
        // If either loudness is not a finite number, the song keeps its own level, with a gain of
        // 0.
        const bool match = std::isfinite(target) && std::isfinite(songLoudness);

        // One resampling and one gain per distinct format, however many streams share it.
        for (const auto& [c, r] : formats) {
            resampleInto(pcm, channels, rate, c, r, &converted);
            double gain = 0.0;
            bool inPlace = true;
            if (match) {
                gain = matchedGain(converted, c, r, target, songLoudness, &gained, &inPlace);
            }
            // With several formats, the value that remains is that of the last one.
            if (gains) {
                (*gains)[song] = gain;
            }
            const LoopPieces pieces = renderLoop(inPlace ? converted : gained, c, r, loop);
            for (const BankStream* stream : claimed) {
                if (stream->channels != c || stream->sampleRate != r) {
                    continue;
                }
                const PieceId id = pieceIdOf(*stream);
                // Streams that share song, role and format also share one encoded piece.
                if (!encoded.count(id)) {
                    encoded[id] = encodeXboxAdpcm(pieceFor(pieces, std::get<1>(id)), c);
                }
            }
        }
    }

    // Playing times are computed from the encoded size, so they count whole blocks.
    QMap<int, double> newTimes;
    for (const BankStream& stream : bank.streams) {
        if (claims.contains(stream.index)) {
            const qint64 blocks =
                encoded[pieceIdOf(stream)].size() / (ADPCM_BLOCK_BYTES * stream.channels);
            newTimes.insert(stream.id, double(blocks) * ADPCM_BLOCK_FRAMES / stream.sampleRate);
        }
    }

    // Layout: the header area as it was, then the kept and new streams on 2048-byte boundaries.
    const bool v2 = bank.version == 2;
    QByteArray bytes = msx.left(bank.headerSize);
    // Fills up with zeros if the file is shorter than its header area, because fields in that area
    // are later written at fixed positions.
    bytes.append(QByteArray(qint64(bank.headerSize) - bytes.size(), '\0'));
    QList<Placement> stored(bank.streams.size());
    QSet<int> copiedRelative;
    QList<int> cleared;
    if (v2) {
        const qint64 areaStart = bytes.size();
        for (const BankStream& stream : bank.streams) {
            if (!stream.relative) {
                continue;
            }
            // Table entries are 24 bytes long and start at byte 52: index 3 lies at 124 and its
            // last field at 144.
            const qint64 entry = 52 + 24 * qint64(stream.index);
            if (claims.contains(stream.index)) {
                // A replaced stream leaves the relative area. Its field is zeroed, and the second
                // pass stores it among the ordinary streams with an offset from the start of the
                // file.
                writeU32(bytes, entry + 20, 0);
                cleared.append(stream.id);
                continue;
            }
            padTo(&bytes, RELATIVE_ALIGN, areaStart);
            stored[stream.index] = {quint32(bytes.size() - areaStart), stream.dataSize};
            bytes.append(msx.mid(stream.dataOffset, stream.dataSize));
            copiedRelative.insert(stream.index);
        }
        // With no relative stream kept, nothing is padded and the area size written next is 0.
        if (!copiedRelative.isEmpty()) {
            padTo(&bytes, STREAM_ALIGN, areaStart);
        }
        writeU32(bytes, 20, quint32(bytes.size() - areaStart));
    }

    std::map<PieceId, Placement> placed;
    for (const BankStream& stream : bank.streams) {
        // These already have their place, with an offset from the area's start that must not be
        // overwritten.
        if (copiedRelative.contains(stream.index)) {
            continue;
        }
        if (!claims.contains(stream.index)) {
            padTo(&bytes, STREAM_ALIGN);
            // In a version 2 bank the WAV header sits apart from the data, so only the data is
            // copied; otherwise the stored range is taken as a whole.
            const quint32 from = v2 ? stream.dataOffset : stream.offset;
            const quint32 size = v2 ? stream.dataSize : stream.size;
            stored[stream.index] = {quint32(bytes.size()), size};
            bytes.append(msx.mid(from, size));
            continue;
        }
        const PieceId id = pieceIdOf(stream);
        const QByteArray& piece = encoded[id];
        // Done before the test for a shared piece, because each stream has a header of its own
        // even when the data is shared. The replacement has the same length, so nothing behind it
        // moves.
        if (v2) {
            const QByteArray header = xboxAdpcmWavHeader(stream.channels, stream.sampleRate,
                                                         quint32(piece.size()), false);
            bytes.replace(stream.headerOffset, header.size(), header);
        }
        const auto done = placed.find(id);
        if (done != placed.end()) {
            stored[stream.index] = done->second;
            continue;
        }
        padTo(&bytes, STREAM_ALIGN);
        const qint64 at = bytes.size();
        // Here the header goes in front of the data and counts towards the stored size. Sharing
        // still works, since equal ids mean equal channels and rate.
        if (!v2) {
            bytes.append(xboxAdpcmWavHeader(stream.channels, stream.sampleRate,
                                            quint32(piece.size()), true));
        }
        bytes.append(piece);
        stored[stream.index] = {quint32(at), quint32(bytes.size() - at)};
        placed[id] = stored[stream.index];
    }
    // Offsets and sizes were cut to 32 bits along the way. The buffer only grows, so this one test
    // covers them all, and it comes before anything is handed to the caller.
    if (bytes.size() > qint64(0xFFFFFFFF)) {
        setError(error, QStringLiteral("the new bank would be larger than 4 GiB"));
        return false;
    }

    for (const BankStream& stream : bank.streams) {
        // Index 2 has its entry at 52 + 48 = 100 in a version 2 bank and at 24 + 24 = 48
        // otherwise; offset and size follow at 4 and 8 bytes into it.
        const qint64 entry = v2 ? 52 + 24 * qint64(stream.index) : 24 + 12 * qint64(stream.index);
        writeU32(bytes, entry + 4, stored[stream.index].offset);
        writeU32(bytes, entry + 8, stored[stream.index].size);
    }
    // The total size has its own header field, at byte 32 or 16.
    writeU32(bytes, v2 ? 32 : 16, quint32(bytes.size()));

    *out = bytes;
    if (times) {
        *times = newTimes;
    }
    if (clearedRelative) {
        *clearedRelative = cleared;
    }
    return true;
}

} // namespace jukebox
