#pragma once

// The launcher's self-updater. This version keeps the interface and refuses every offer, so it
// never downloads or replaces anything.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

class Updater final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Updater)

public:
    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    // The offer object, or an empty object when the value is no valid offer.
    static QJsonObject parseOffer(const QJsonValue& value);
    // Empty when this launcher may update itself, else the reason.
    QString canUpdate() const;
    bool isBusy() const { return false; }
    void download(const QJsonObject& offer);
    void install();
    void cancel();
    // Deletes what a previous update set aside.
    void cleanupOldFiles();

signals:
    void progress(const QString& text, int percent);
    void readyToInstall();
    void failed(const QString& text);
    void installed(const QString& version, bool started);
};
