/*
 * Finds capture folders in the sessions of the running games, packs each into pictures, text and a
 * log, and uploads them to the server in base64 pieces, one report at a time. The poll timer
 * drives send, which picks a capture for collect; queueReport fills m_queue, and the send timer
 * empties it through sendTick. After the last message the answer timer runs until the server
 * replies or time is up. Success, refusal, timeout and a lost connection all finish in endReport,
 * which resets the shared state for the next capture.
 */
#include "launcher/rodado/report_sender.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator64>

#include <utility>

#include "launcher/core/launcher_version.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/game_log.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"

namespace {

// A multiple of 3, so a full piece becomes exactly 15200 base64 characters without padding.
constexpr qint64 PART_BYTES = 11400;
constexpr qint64 FRAME_TEXT_BYTES = 8388608;
constexpr qint64 TEXTURE_PNG_BYTES = 4194304;
constexpr qint64 GAME_LOG_BYTES = 262144;
// Limits the load on the connection: at most 22800 file bytes leave per tick.
constexpr int MESSAGES_PER_TICK = 2;

// Pads the number to two digits: 7 gives "next_07.bmp".
QString pictureName(const QString& base, int number, const char* suffix) {
    return base + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')) + QLatin1String(suffix);
}

QByteArray pngBytes(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Only ever shrinks: at a maximum of 1920, a 2560x1440 picture becomes 1920x1080, and a 1280 wide
// one keeps its size.
QByteArray encodeJpeg(const QImage& picture, int maximumWidth, int quality) {
    const QImage scaled = picture.width() > maximumWidth
                              ? picture.scaledToWidth(maximumWidth, Qt::SmoothTransformation)
                              : picture;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so the picture is brought to plain RGB first.
    scaled.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPG", quality);
    return bytes;
}

ReportSender::ReportSender(ServerClient* server, Runtimes runtimes, QObject* parent)
    : QObject(parent), m_server(server), m_runtimes(std::move(runtimes)), m_pollTimer(this),
      m_sendTimer(this), m_answerTimer(this) {
    m_answerTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &ReportSender::send);
    connect(&m_sendTimer, &QTimer::timeout, this, &ReportSender::sendTick);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        endReport(tr("F3 report not sent: %1").arg(tr("no answer from the server")));
    });
    // Has to come before the start below: a QTimer with interval 0 fires on every pass of the
    // event loop.
    setTiming(Timing());
    m_pollTimer.start();
    if (m_server) {
        connect(m_server, &ServerClient::message, this, &ReportSender::onServerMessage);
        connect(m_server, &ServerClient::stateChanged, this, &ReportSender::onServerState);
    }
}

ReportSender::~ReportSender() = default;

void ReportSender::setTiming(const Timing& timing) {
    m_timing = timing;
    m_pollTimer.setInterval(timing.pollMs);
    m_sendTimer.setInterval(timing.sendMs);
    m_answerTimer.setInterval(timing.answerMs);
}

// Works in two steps. Noting new captures happens on every poll, even offline or during an upload,
// so firstSeen is right and a capture stays listed after its game has ended. Starting a report
// needs a logged-in server and no report under way.
void ReportSender::send() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (GameProcess* runtime : m_runtimes ? m_runtimes() : QList<GameProcess*>()) {
        if (!runtime || runtime->sessionDir().isEmpty()) {
            continue;
        }
        const QDir captures(QDir(runtime->sessionDir()).filePath(QStringLiteral("captures")));
        const QStringList names =
            captures.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QString& name : names) {
            const QString folder = captures.filePath(name);
            if (!m_seen.contains(folder)) {
                // Entries stay after the capture leaves m_waiting; otherwise the next poll would
                // find the folder again and send it twice.
                m_seen.insert(folder);
                m_waiting.append({runtime->gameId(), runtime->sessionDir(), folder, now});
            }
        }
    }
    if (reportInProgress() || !m_server || m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        const WaitingCapture& capture = m_waiting[i];
        // Pictures count from 00 to 19, so number 19 is the last one awaited.
        const bool complete =
            QFileInfo::exists(QDir(capture.folder).filePath(pictureName("next_", 19, ".bmp")));
        // A capture that stays incomplete is sent with what it has once it is older than
        // incompleteMs. Until then it does not hold up the ones behind it.
        if (complete || now - capture.firstSeen > m_timing.incompleteMs) {
            // takeAt removes the entry, so capture must not be used after this and the indexes
            // shift; the return also keeps it to one report.
            collect(m_waiting.takeAt(i));
            return;
        }
    }
}

// Leaves out what cannot be loaded or opened, but info.txt is added in any case, so a report has
// at least one file.
void ReportSender::collect(const WaitingCapture& capture) {
    const QDir folder(capture.folder);
    QList<ReportFile> files;
    QImage picture;
    if (picture.load(folder.filePath(QStringLiteral("final.bmp")))) {
        files.append({QStringLiteral("final.jpg"), encodeJpeg(picture, 1920, 90), false});
    }
    for (int n = 0; n < 20; ++n) {
        if (picture.load(folder.filePath(pictureName("next_", n, ".bmp")))) {
            files.append({pictureName("next_", n, ".jpg"), encodeJpeg(picture, 1280, 85), false});
        }
    }
    QFile frame(folder.filePath(QStringLiteral("frame.txt")));
    if (frame.open(QIODevice::ReadOnly)) {
        files.append(
            {QStringLiteral("frame.txt"), qCompress(frame.read(FRAME_TEXT_BYTES), 9), true});
    }
    qint64 pngTotal = 0;
    // QDir::Size puts the largest first and Reversed turns that round, so small textures come
    // first and more of them fit the limit.
    const QFileInfoList textures = folder.entryInfoList({QStringLiteral("tex_*.bmp")}, QDir::Files,
                                                        QDir::Size | QDir::Reversed);
    for (const QFileInfo& texture : textures) {
        if (!picture.load(texture.filePath())) {
            continue;
        }
        const QByteArray png = pngBytes(picture);
        // The limit counts PNG bytes, not BMP sizes: with 4000000 used, a PNG of 300000 would pass
        // 4194304 and ends the loop.
        if (pngTotal + png.size() > TEXTURE_PNG_BYTES) {
            break;
        }
        pngTotal += png.size();
        files.append({texture.completeBaseName().left(36) + QStringLiteral(".png"), png, false});
    }
    bool opened = false;
    const QByteArray log = readLogTail(
        QDir(capture.sessionDir).filePath(QStringLiteral("game.log")), GAME_LOG_BYTES, &opened);
    if (opened) {
        // The text is scrubbed before compression, while it is still readable as text.
        files.append({QStringLiteral("game.log"), qCompress(scrubReportText(log), 9), true});
    }
    // fileName() keeps just the last part of each path, so the folders above it are not sent.
    const QString info =
        QStringLiteral("launcher %1\ngame %2\nsession %3\ncapture %4\nsent %5 UTC\n"
                       "display %6 %7, vsync %8\n")
            .arg(LAUNCHER_VERSION, capture.gameId, QFileInfo(capture.sessionDir).fileName(),
                 QFileInfo(capture.folder).fileName(),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 settings::displayMode(), settings::resolution(),
                 settings::vsync() ? QStringLiteral("on") : QStringLiteral("off"));
    files.append({QStringLiteral("info.txt"), qCompress(info.toUtf8(), 9), true});
    queueReport(capture, files);
}

void ReportSender::queueReport(const WaitingCapture& capture, const QList<ReportFile>& files) {
    // A random 64-bit number as 16 hex digits, padded with zeros: 255 gives "00000000000000ff".
    m_reportId = QStringLiteral("%1").arg(QRandomGenerator64::global()->generate(), 16, 16,
                                          QLatin1Char('0'));
    m_fileCount = int(files.size());
    m_totalBytes = 0;
    for (const ReportFile& file : files) {
        m_totalBytes += file.bytes.size();
        // Rounds up: 25000 bytes give 36399 / 11400 = 3 parts, 11400 bytes give 1. An empty file
        // would give 0, so the minimum of 1 still announces it.
        const qint64 parts = qMax<qint64>(1, (file.bytes.size() + PART_BYTES - 1) / PART_BYTES);
        for (qint64 part = 0; part < parts; ++part) {
            protocol::ReportFile message;
            message.report = m_reportId;
            message.game = capture.gameId;
            message.name = file.name;
            message.part = int(part);
            message.parts = int(parts);
            // mid() stops at the end of the data: the third part of 25000 bytes starts at 22800
            // and has 2200.
            message.data =
                QString::fromLatin1(file.bytes.mid(part * PART_BYTES, PART_BYTES).toBase64());
            if (file.compressed) {
                message.zlib = true;
            }
            m_queue.append(protocol::toJson(message));
        }
    }
    // Goes last in the queue, and takeFirst keeps that order, so it leaves after all the parts.
    m_queue.append(protocol::toJson(protocol::ReportDone{m_reportId}));
    emit logLine(tr("F3 report from %1: sending %2 files (%3 KB) to the server")
                     .arg(capture.gameId)
                     .arg(m_fileCount)
                     .arg(m_totalBytes / 1024));
    m_sendTimer.start();
}

void ReportSender::sendTick() {
    if (m_queue.isEmpty()) {
        m_sendTimer.stop();
        return;
    }
    if (!m_server || m_server->state() != ServerClient::LoggedIn) {
        endReport(tr("F3 report not sent: the connection to the server dropped"));
        return;
    }
    for (int i = 0; i < MESSAGES_PER_TICK && !m_queue.isEmpty(); ++i) {
        m_server->send(m_queue.takeFirst());
    }
    if (m_queue.isEmpty()) {
        // The last part is out: the answer is awaited for a limited time only.
        m_sendTimer.stop();
        m_answerTimer.start();
    }
}

// Needed besides the check in sendTick, which no longer runs while the answer is awaited.
void ReportSender::onServerState() {
    if (reportInProgress() && m_server->state() != ServerClient::LoggedIn) {
        endReport(tr("F3 report not sent: the connection to the server dropped"));
    }
}

void ReportSender::onServerMessage(const QJsonObject& message) {
    if (!reportInProgress()) {
        return;
    }
    const QString type = message.value(QLatin1String("type")).toString();
    // The id must match, so a late answer to a report that already timed out does not end the
    // current one.
    if (type == QLatin1String("report_saved") &&
        message.value(QLatin1String("report")).toString() == m_reportId) {
        endReport(tr("F3 report sent: %1 files, thank you").arg(m_fileCount));
    } else if (type == QLatin1String("error")) {
        const QString re = message.value(QLatin1String("re")).toString();
        // Errors about other requests pass by. One about a part can come while others are still
        // queued; endReport then drops those.
        if (re == QLatin1String("report_file") || re == QLatin1String("report_done")) {
            endReport(tr("F3 report not sent: %1")
                          .arg(message.value(QLatin1String("message")).toString()));
        }
    }
}

// Resets everything before the signal, so a slot on logLine finds no upload running. The capture
// is not tried again, as its folder remains in m_seen.
void ReportSender::endReport(const QString& text) {
    m_queue.clear();
    m_sendTimer.stop();
    m_answerTimer.stop();
    m_reportId.clear();
    emit logLine(text);
}
