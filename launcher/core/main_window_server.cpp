// The main window's side of the server messages: update offers and the command line's
// sign-in; the session line, the account and the server's notices are the session's.
#include <QStackedWidget>
#include <QTimer>

#include "launcher/core/launcher_log.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/core/server_session.h"
#include "launcher/rodado/protocol_session.h"
#include "launcher/rodado/server_client.h"

void MainWindow::onSignedIn() {
    QTimer::singleShot(300, this, [this] { cliStartQueue(); });
    QTimer::singleShot(300, this, [this] { cliStartLobby(); });
    if (!options.snapDir.isEmpty() && options.lobby.isEmpty() &&
        stack->currentIndex() == pages::LOBBY) {
        QTimer::singleShot(800, this, [this] { snapCreateLobbyDialog(); });
    }
}

void MainWindow::onServerMessage(const QJsonObject& msg) {
    cliSnapOnMessage(msg);
    if (!options.lobby.isEmpty()) {
        cliOnLobbyMessage(msg);
    }
    const QString type = protocol::messageType(msg);
    // An offer goes to the updater as the server wrote it: its reader tells a missing field from
    // an empty one.
    const QJsonValue offer = msg.value(QLatin1String("update"));
    if (type == QLatin1String(protocol::Welcome::TYPE) &&
        protocol::fromJson<protocol::Welcome>(msg).update) {
        onUpdateOffer(offer, false);
    } else if (type == QLatin1String(protocol::UpdateOffer::TYPE)) {
        onUpdateOffer(msg, false);
    } else if (type == QLatin1String(protocol::Error::TYPE) &&
               protocol::fromJson<protocol::Error>(msg).code == QLatin1String("client_outdated")) {
        onUpdateOffer(offer, true);
    }

    if (session->onServerMessage(msg)) {
        return;
    }
    if (cliLoginRequest != -1 && protocol::fromJson<protocol::Reply>(msg).id == cliLoginRequest) {
        cliLoginRequest = -1;
        if (type == QLatin1String(protocol::Error::TYPE)) {
            const QString code = protocol::fromJson<protocol::Error>(msg).code;
            launcherLog(QStringLiteral("cli: login failed: %1").arg(code));
            if (code == QLatin1String("name_taken") && !cliLoginIsLogin) {
                cliLoginIsLogin = true;
                cliLoginRequest = server->login(options.user, cliPassword);
            }
        }
    }
}
