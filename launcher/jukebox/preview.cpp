/*
 * Plays one song file at a time. A call to play starts a worker thread that runs decode, the
 * result is queued to the application's thread, where submit starts the voice, and a timer then
 * calls poll until the voice has run dry. The worker uses only the copies it was given and touches
 * no member.
 */
#include "launcher/jukebox/preview.h"

#include <QCoreApplication>
#include <QThread>

#include "host/xaudio2/preview_voice.h"
#include "launcher/jukebox/decode_file.h"

namespace jukebox {

namespace {

// The end of a song is noticed about a quarter of a second late at worst.
constexpr int POLL_MS = 250;
constexpr double PREVIEW_SECONDS = 90.0;
constexpr float PREVIEW_VOLUME = 0.8f; // about -1.9 dB

} // namespace

Preview::Preview(QObject* parent) : QObject(parent) {
    m_timer.setInterval(POLL_MS);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

// Neither step emits, so destruction ends a preview without a stateChanged.
Preview::~Preview() {
    cancelDecode();
    releaseVoice();
}

// The engine is kept once created, so a submit that passes its job check always finds one.
bool Preview::ensureEngine() {
    if (m_engine) {
        return true;
    }
    uint32_t error = 0;
    m_engine = host::xaudio2::PreviewEngine::Create(error);
    return m_engine != nullptr;
}

void Preview::play(const QString& file) {
    stop(); // any other preview ends first, with its signal
    if (!ensureEngine()) {
        return;
    }
    m_file = file;
    const int job = ++m_generation;
    // Each job has its own flag, so cancelling an old decode cannot stop a newer one.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    emit stateChanged(true, file);
    QThread* thread =
        QThread::create(&Preview::decode, QPointer<Preview>(this), file, job, m_cancel);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void Preview::stop() {
    m_timer.stop();
    const QString old = m_file;
    cancelDecode();
    releaseVoice();
    m_file.clear();
    // A result already queued can no longer be cancelled; the new number makes submit drop it.
    ++m_generation;
    if (!old.isEmpty()) {
        emit stateChanged(false, old);
    }
}

void Preview::decode(QPointer<Preview> preview, QString file, int job, CancelFlag cancel) {
    int rate = 0;
    int channels = 0;
    auto pcm = std::make_shared<QList<qint16>>();
    const bool ok =
        decodeFile(file, &rate, &channels, pcm.get(), nullptr, PREVIEW_SECONDS, cancel.get());
    // The error text stays here: the page only learns that the preview ended.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [preview, job, ok, rate, channels, samples = Samples(std::move(pcm))] {
            // Tested here rather than on the worker, because the Preview may be destroyed while
            // the decode runs.
            if (preview) {
                preview->submit(job, ok, rate, channels, samples);
            }
        },
        Qt::QueuedConnection);
}

void Preview::submit(int job, bool ok, int rate, int channels, Samples samples) {
    if (job != m_generation) {
        return;
    }
    m_cancel.reset();
    std::unique_ptr<host::xaudio2::PcmVoice> voice;
    if (ok && !samples->isEmpty()) {
        uint32_t error = 0;
        voice = m_engine->CreateVoice(channels, rate, error);
    }
    // A failed decode, an empty song and a voice that could not be created all end the preview in
    // the same way.
    if (!voice) {
        const QString file = m_file;
        m_file.clear();
        emit stateChanged(false, file);
        return;
    }
    m_voice = std::move(voice);
    m_buffer = std::move(samples);
    // The length is in bytes, two per sample: 1000 samples give 2000.
    m_voice->PlayOnce(m_buffer->constData(), uint32_t(m_buffer->size() * 2), PREVIEW_VOLUME);
    m_timer.start();
}

void Preview::poll() {
    if (m_voice && m_voice->QueuedBuffers() > 0) {
        return;
    }
    m_timer.stop();
    // The name is copied and the state cleared before the signal, so a slot that calls play or
    // currentFile finds the preview idle.
    const QString file = m_file;
    releaseVoice();
    m_file.clear();
    emit stateChanged(false, file);
}

void Preview::releaseVoice() {
    // The voice goes first, since it was given a bare pointer into the samples.
    m_voice.reset();
    m_buffer.reset();
}

void Preview::cancelDecode() {
    if (m_cancel) {
        m_cancel->store(true);
        m_cancel.reset();
    }
}

} // namespace jukebox
