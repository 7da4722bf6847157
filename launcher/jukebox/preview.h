#pragma once

// Song previews on the music page: the first 90 seconds of one file at a time, decoded on a
// worker thread and played through the audio engine. A generation counter keeps a decode that
// finishes late for an abandoned preview from ever sounding.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <memory>

namespace host::xaudio2 {
class PreviewEngine;
class PcmVoice;
} // namespace host::xaudio2

namespace jukebox {

class Preview final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Preview)

public:
    explicit Preview(QObject* parent = nullptr);
    ~Preview() override;

    // Ends any current preview and starts decoding and playing file. Without an audio device
    // nothing plays and no signal comes; the next play tries again.
    void play(const QString& file);
    // Ends the current preview; silent when idle.
    void stop();
    // The file being decoded or played; empty when idle.
    QString currentFile() const { return m_file; }

signals:
    void stateChanged(bool playing, QString file);

private:
    using Samples = std::shared_ptr<const QList<qint16>>;
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    static void decode(QPointer<Preview> preview, QString file, int job, CancelFlag cancel);
    void submit(int job, bool ok, int rate, int channels, Samples samples);
    void poll();
    void releaseVoice();
    void cancelDecode();
    bool ensureEngine();

    // The voice is declared after the engine so that it goes first.
    std::unique_ptr<host::xaudio2::PreviewEngine> m_engine;
    std::unique_ptr<host::xaudio2::PcmVoice> m_voice;
    Samples m_buffer;
    CancelFlag m_cancel;
    QString m_file;
    QTimer m_timer;
    int m_generation = 0;
};

} // namespace jukebox
