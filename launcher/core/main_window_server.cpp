// The main window's side of the server connection: status line, account button, sign-in,
// the certificate question and the messages meant for the window itself.
#include <QJsonValue>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "launcher/core/launcher_log.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/core/settings.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/pages/login_dialog.h"
#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_session.h"
#include "launcher/rodado/server_client.h"

void MainWindow::connectToServer() {
    lastConnectionError.clear();
    server->connectTo(settings::serverAddress(), settings::serverFingerprint());
}

void MainWindow::refreshStatus() {
    QString colour = QStringLiteral("#6A6560");
    QString text;
    const ServerClient::State state = server->state();
    switch (state) {
    case ServerClient::Offline:
        colour = QStringLiteral("#B3121F");
        text = lastConnectionError.isEmpty() ? tr("Offline")
                                             : tr("Offline: %1").arg(lastConnectionError);
        break;
    case ServerClient::Connecting:
        colour = QStringLiteral("#F0B35A");
        text = tr("Connecting to %1...").arg(settings::serverAddress());
        break;
    case ServerClient::Rodado:
        colour = QStringLiteral("#E8C25A");
        text = tr("Connected to %1 (not signed in)").arg(settings::serverAddress());
        break;
    case ServerClient::LoggedIn:
        colour = QStringLiteral("#3FC66B");
        text = tr("Connected to %1 as %2").arg(settings::serverAddress(), server->accountName());
        break;
    }
    statusDot->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    statusLabel->setText(text);
    if ((state == ServerClient::Rodado || state == ServerClient::LoggedIn) && rodadoInfo) {
        rodadoLabel->setText(tr("%1 online  ·  %2 searching  ·  %3 in matches")
                                 .arg(rodadoInfo->count)
                                 .arg(rodadoInfo->queued)
                                 .arg(rodadoInfo->playing));
    } else {
        rodadoLabel->clear();
    }
}

void MainWindow::refreshAccountButton() {
    switch (server->state()) {
    case ServerClient::LoggedIn:
        accountButton->setText(QStringLiteral("\u25CF  ") + server->accountName());
        break;
    case ServerClient::Rodado:
        accountButton->setText(tr("SIGN IN"));
        break;
    default:
        accountButton->setText(tr("OFFLINE"));
        break;
    }
}

void MainWindow::onStateChanged(int state) {
    refreshStatus();
    refreshAccountButton();
    if (state == ServerClient::Rodado) {
        cliSignIn();
        QTimer::singleShot(0, this, &MainWindow::offerAccountCreation);
    }
}

void MainWindow::onConnectionError(const QString& text) {
    lastConnectionError = text;
    refreshStatus();
    if (text.contains(QLatin1String("fingerprint"))) {
        showNotice(text, true);
    }
}

// Enter or a stray click must never trust an unknown certificate: No is the default and the
// answer to Escape.
void MainWindow::askTrustCertificate(const QString& fingerprint) {
    QMessageBox box(QMessageBox::Question, tr("Trust this server?"),
                    tr("The server at %1 presented a certificate with SHA-256 fingerprint\n\n%2\n\n"
                       "Trust it only if this is the fingerprint the server's operator published.")
                        .arg(settings::serverAddress(), formatFingerprint(fingerprint)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("TrustQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    settings::setValue(QStringLiteral("server/fingerprint"), fingerprint);
    connectToServer();
}

void MainWindow::onLoggedIn(const QJsonObject& account) {
    refreshAccountButton();
    refreshStatus();
    if (settings::value(QStringLiteral("account/remember"), true).toBool() &&
        options.user.isEmpty()) {
        const auto record = protocol::fromJson<protocol::Account>(account);
        settings::setValue(QStringLiteral("account/token"), record.token);
        settings::setValue(QStringLiteral("account/name"), record.name);
    }
    QTimer::singleShot(300, this, [this] { cliStartQueue(); });
    QTimer::singleShot(300, this, [this] { cliStartLobby(); });
    if (!options.snapDir.isEmpty() && options.lobby.isEmpty() &&
        stack->currentIndex() == pages::LOBBY) {
        QTimer::singleShot(800, this, [this] { snapCreateLobbyDialog(); });
    }
}

void MainWindow::onResumeFailed() {
    settings::setValue(QStringLiteral("account/token"), QString());
    showNotice(tr("Your saved login expired; sign in again."), false);
}

void MainWindow::onKicked(const QString& text) {
    showNotice(text + tr(" Reconnect from Settings to sign in here again."), true);
}

void MainWindow::onAccountButton() {
    switch (server->state()) {
    case ServerClient::LoggedIn: {
        QMenu menu(this);
        menu.addAction(tr("Signed in as %1").arg(server->accountName()))->setEnabled(false);
        menu.addSeparator();
        const bool busy = MatchController::isMatchPhase(match->phase());
        QAction* signOut = menu.addAction(busy ? tr("Sign out (after the match)") : tr("Sign out"));
        signOut->setEnabled(!busy);
        if (menu.exec(accountButton->mapToGlobal(QPoint(0, accountButton->height()))) == signOut) {
            server->logout();
            settings::setValue(QStringLiteral("account/token"), QString());
        }
        break;
    }
    case ServerClient::Rodado:
        showLoginDialog(false);
        break;
    default:
        showPage(pages::SETTINGS);
        connectToServer();
        break;
    }
}

void MainWindow::showLoginDialog(bool createAccount) {
    LoginDialog dialog(server, settings::value(QStringLiteral("account/name")).toString(), this);
    if (createAccount) {
        dialog.showWelcome();
    }
    useDarkTitleBar(&dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    settings::setValue(QStringLiteral("account/remember"), dialog.remember());
    settings::setValue(QStringLiteral("account/name"), dialog.name());
    settings::setValue(QStringLiteral("account/token"),
                       dialog.remember()
                           ? protocol::fromJson<protocol::Account>(server->account()).token
                           : QString());
}

void MainWindow::offerAccountCreation() {
    if (accountOffered || !options.user.isEmpty() || options.localTest ||
        !options.extractImage.isEmpty() || server->state() != ServerClient::Rodado) {
        return;
    }
    if (!settings::value(QStringLiteral("account/token")).toString().isEmpty() ||
        !settings::value(QStringLiteral("account/name")).toString().isEmpty()) {
        return;
    }
    accountOffered = true;
    launcherLog(QStringLiteral("account: none on this PC yet, asking for one"));
    showLoginDialog(true);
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

    if (type == QLatin1String(protocol::RodadoStatus::TYPE)) {
        rodadoInfo = protocol::fromJson<protocol::RodadoStatus>(msg);
        refreshStatus();
        return;
    }
    if (type == QLatin1String(protocol::Welcome::TYPE)) {
        const auto welcome = protocol::fromJson<protocol::Welcome>(msg);
        rodadoInfo = protocol::RodadoStatus{};
        rodadoInfo->count = welcome.rodado;
        refreshStatus();
        if (!welcome.motd.isEmpty()) {
            showNotice(welcome.motd, false);
        }
        server->send(protocol::toJson(protocol::RodadoRequest{}));
        return;
    }
    if (type == QLatin1String(protocol::Notice::TYPE)) {
        const auto notice = protocol::fromJson<protocol::Notice>(msg);
        showNotice(notice.text, notice.level == QLatin1String("warn"));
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
