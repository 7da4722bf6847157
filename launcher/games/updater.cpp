#include "launcher/games/updater.h"

#include <QCoreApplication>

Updater::Updater(QObject* parent) : QObject(parent) {}

Updater::~Updater() = default;

QJsonObject Updater::parseOffer(const QJsonValue&) {
    return {};
}

QString Updater::canUpdate() const {
    return QCoreApplication::translate("Updater",
                                       "Updating itself is not available in this version yet.");
}

void Updater::download(const QJsonObject&) {}
void Updater::install() {}
void Updater::cancel() {}
void Updater::cleanupOldFiles() {}
