/*
 * Runs one blocking decode with two callbacks: the first stores the format and works out a length
 * limit, the second appends samples to the caller's list until that limit is reached. The
 * decoder's status is then turned into success or a text naming the file. The format callback has
 * to come first, because it empties the list and sets the limit.
 */
#include "launcher/jukebox/decode_file.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QFileInfo>

#include "host/media_foundation/audio_decoder.h"

namespace jukebox {

bool decodeFile(const QString& path, int* sampleRate, int* channels, QList<qint16>* pcm,
                QString* error, double maxSeconds, const std::atomic<bool>* cancel) {
    const QString name = QFileInfo(path).fileName();
    qint64 limit = -1; // values, or none
    host::media_foundation::AudioSink sink;
    sink.format = [&](int rate, int count) {
        *sampleRate = rate;
        *channels = count;
        pcm->clear();
        if (maxSeconds > 0) {
            // Truncating to whole frames before multiplying by the channels never cuts a frame in
            // half: 44100 Hz, 1.5 s and 2 channels give 66150 frames, so 132300 values.
            limit = qint64(double(rate) * maxSeconds) * count;
        }
    };
    sink.samples = [&](const int16_t* values, size_t count) {
        qint64 take = qint64(count);
        if (limit >= 0) {
            take = std::min(take, limit - pcm->size());
        }
        if (take > 0) {
            const qsizetype old = pcm->size();
            // Growing to at least twice the capacity keeps the number of reallocations low when a
            // long song arrives in many small blocks.
            if (pcm->capacity() < old + take) {
                pcm->reserve(std::max<qsizetype>(2 * pcm->capacity(), old + take));
            }
            pcm->resize(old + take);
            std::memcpy(pcm->data() + old, values, size_t(take) * sizeof(qint16));
        }
        // Turns false as soon as the limit is filled, so the rest of a long file is not needed.
        // Without a limit it stays true.
        return limit < 0 || pcm->size() < limit;
    };
    const host::media_foundation::DecodeResult result = host::media_foundation::DecodeAudioFile(
        QFile::encodeName(path).toStdString(), sink, cancel);
    const QString code =
        QString::fromStdString(host::media_foundation::ErrorCodeHex(result.error_code));
    QString text;
    switch (result.status) {
    case host::media_foundation::DecodeStatus::Ok:
        // A decode that succeeds without yielding a single sample is reported as a failure, so
        // callers that get true have at least one value.
        if (!pcm->isEmpty()) {
            return true;
        }
        text = QStringLiteral("%1 holds no audio").arg(name);
        break;
    case host::media_foundation::DecodeStatus::CannotOpen:
        text = QStringLiteral("cannot open %1 (%2)").arg(name, code);
        break;
    case host::media_foundation::DecodeStatus::NoDecoder:
        text = QStringLiteral("no decoder for %1 (%2)").arg(name, code);
        break;
    case host::media_foundation::DecodeStatus::UnexpectedFormat:
        text = QStringLiteral("%1 decodes to an unexpected format").arg(name);
        break;
    case host::media_foundation::DecodeStatus::ReadFailed:
        text = QStringLiteral("%1 could not be decoded (%2)").arg(name, code);
        break;
    case host::media_foundation::DecodeStatus::Unavailable:
        text = QStringLiteral("cannot decode %1: the media libraries (FFmpeg) are not available "
                              "(%2)")
                   .arg(name, QString::fromStdString(host::media_foundation::UnavailableReason()));
        break;
    }
    if (error) {
        *error = text;
    }
    return false;
}

} // namespace jukebox
