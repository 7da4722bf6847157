/*
 * Turns the server client's signals and messages into the footer's text, the account button, the
 * sign-in dialogs and saved settings. The labels and the button have to be set before listen() and
 * connectToServer(), because the refresh methods write to them directly. Connection state comes in
 * through signals, while the online counts and notices come through onServerMessage(). Reaching
 * the server without being signed in can lead to the offer of an account, and a login saves its
 * token and name for later runs.
 */
#include "launcher/core/server_session.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/pages/login_dialog.h"
#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_session.h"
#include "launcher/rodado/server_client.h"

// Whether an account may be offered is settled here for the whole run: a user, a local test or an
// image to extract in the options turns it off.
ServerSession::ServerSession(ServerClient* server, MatchController* match,
                             const LaunchOptions& options, QWidget* window)
    : QObject(window), m_server(server), m_match(match), m_window(window),
      m_commandLineUser(options.user),
      m_offerAccount(options.user.isEmpty() && !options.localTest &&
                     options.extractImage.isEmpty()) {}

ServerSession::~ServerSession() = default;

void ServerSession::setStatusLabels(QLabel* dot, QLabel* status, QLabel* rodado) {
    m_statusDot = dot;
    m_statusLabel = status;
    m_rodadoLabel = rodado;
}

void ServerSession::setAccountButton(QPushButton* button) {
    m_accountButton = button;
    connect(button, &QPushButton::clicked, this, &ServerSession::onAccountButton);
}

void ServerSession::listen() {
    // The lambda passes the state on as an int, because the header only forward-declares
    // ServerClient and so cannot name its nested State type.
    connect(m_server, &ServerClient::stateChanged, this,
            [this](ServerClient::State state) { onStateChanged(state); });
    connect(m_server, &ServerClient::connectionError, this, &ServerSession::onConnectionError);
    connect(m_server, &ServerClient::untrustedCertificate, this,
            &ServerSession::askTrustCertificate);
    connect(m_server, &ServerClient::loggedIn, this, &ServerSession::onLoggedIn);
    // Only the token is cleared. The saved name stays, so the login dialog still receives it and
    // offerAccountCreation() does not take this PC for a new one.
    connect(m_server, &ServerClient::resumeFailed, this, [this] {
        settings::setValue(QStringLiteral("account/token"), QString());
        emit notice(tr("Your saved login expired; sign in again."), false);
    });
    connect(m_server, &ServerClient::kicked, this, [this](const QString& text) {
        emit notice(text + tr(" Reconnect from Settings to sign in here again."), true);
    });
}

void ServerSession::connectToServer() {
    // Without this, an error of the previous attempt would still stand in the Offline line if the
    // new one ends without a reason.
    m_lastConnectionError.clear();
    m_server->connectTo(settings::serverAddress(), settings::serverFingerprint());
}

void ServerSession::refreshStatus() {
    QString colour = QStringLiteral("#6A6560");
    QString text;
    const ServerClient::State state = m_server->state();
    switch (state) {
    case ServerClient::Offline:
        colour = QStringLiteral("#B3121F");
        text = m_lastConnectionError.isEmpty() ? tr("Offline")
                                               : tr("Offline: %1").arg(m_lastConnectionError);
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
        text = tr("Connected to %1 as %2").arg(settings::serverAddress(), m_server->accountName());
        break;
    }
    m_statusDot->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    m_statusLabel->setText(text);
    // m_rodadoInfo is not reset when the connection drops, so the state is tested too; otherwise
    // old counts would stay in the footer while offline.
    if ((state == ServerClient::Rodado || state == ServerClient::LoggedIn) && m_rodadoInfo) {
        m_rodadoLabel->setText(tr("%1 online  ·  %2 searching  ·  %3 in matches")
                                   .arg(m_rodadoInfo->count)
                                   .arg(m_rodadoInfo->queued)
                                   .arg(m_rodadoInfo->playing));
    } else {
        m_rodadoLabel->clear();
    }
}

void ServerSession::refreshAccountButton() {
    switch (m_server->state()) {
    case ServerClient::LoggedIn:
        m_accountButton->setText(QStringLiteral("\u25CF  ") + m_server->accountName());
        break;
    case ServerClient::Rodado:
        m_accountButton->setText(tr("SIGN IN"));
        break;
    default:
        m_accountButton->setText(tr("OFFLINE"));
        break;
    }
}

void ServerSession::onStateChanged(int state) {
    refreshStatus();
    refreshAccountButton();
    if (state == ServerClient::Rodado) {
        emit reached();
        // Deferred to the event loop so that the modal login dialog does not run inside the
        // client's signal. The state can move on before the call runs, which is why
        // offerAccountCreation() tests it again.
        QTimer::singleShot(0, this, &ServerSession::offerAccountCreation);
    }
}

void ServerSession::onConnectionError(const QString& text) {
    m_lastConnectionError = text;
    refreshStatus();
    // Errors otherwise show only in the footer; one whose text contains "fingerprint", in exactly
    // this case, is also raised as a warning. The test depends on the wording of the client's
    // message.
    if (text.contains(QLatin1String("fingerprint"))) {
        emit notice(text, true);
    }
}

// Enter or a stray click must never trust an unknown certificate: No is the default and the
// answer to Escape.
void ServerSession::askTrustCertificate(const QString& fingerprint) {
    QMessageBox box(QMessageBox::Question, tr("Trust this server?"),
                    tr("The server at %1 presented a certificate with SHA-256 fingerprint\n\n%2\n\n"
                       "Trust it only if this is the fingerprint the server's operator published.")
                        .arg(settings::serverAddress(), formatFingerprint(fingerprint)),
                    QMessageBox::Yes | QMessageBox::No, m_window);
    box.setObjectName(QStringLiteral("TrustQuestion"));
    // The server address is part of the text, and as plain text any markup in it is shown
    // literally.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    // The fingerprint has to be saved before reconnecting, because connectToServer() reads it back
    // from the settings.
    settings::setValue(QStringLiteral("server/fingerprint"), fingerprint);
    connectToServer();
}

void ServerSession::onLoggedIn(const QJsonObject& account) {
    refreshAccountButton();
    refreshStatus();
    // Remembering is on until the player has chosen otherwise. With a command-line user nothing is
    // saved here, so that login does not overwrite the stored account.
    if (settings::value(QStringLiteral("account/remember"), true).toBool() &&
        m_commandLineUser.isEmpty()) {
        const auto record = protocol::fromJson<protocol::Account>(account);
        settings::setValue(QStringLiteral("account/token"), record.token);
        settings::setValue(QStringLiteral("account/name"), record.name);
    }
    emit signedIn();
}

void ServerSession::onAccountButton() {
    switch (m_server->state()) {
    case ServerClient::LoggedIn: {
        QMenu menu(m_window);
        menu.addAction(tr("Signed in as %1").arg(m_server->accountName()))->setEnabled(false);
        menu.addSeparator();
        // Signing out is disabled during a match phase, and a disabled entry cannot be chosen from
        // the menu.
        const bool busy = MatchController::isMatchPhase(m_match->phase());
        QAction* signOut = menu.addAction(busy ? tr("Sign out (after the match)") : tr("Sign out"));
        signOut->setEnabled(!busy);
        // exec() returns null when the menu is dismissed, which does not equal signOut, so nothing
        // happens then.
        if (menu.exec(m_accountButton->mapToGlobal(QPoint(0, m_accountButton->height()))) ==
            signOut) {
            m_server->logout();
            settings::setValue(QStringLiteral("account/token"), QString());
        }
        break;
    }
    case ServerClient::Rodado:
        showLoginDialog(false);
        break;
    // Connecting lands here as well as Offline: both ask for the settings and start a new attempt.
    default:
        emit settingsWanted();
        connectToServer();
        break;
    }
}

void ServerSession::showLoginDialog(bool createAccount) {
    LoginDialog dialog(m_server, settings::value(QStringLiteral("account/name")).toString(),
                       m_window);
    if (createAccount) {
        dialog.showWelcome();
    }
    useDarkTitleBar(&dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // onLoggedIn() may already have saved the token under the previous remember setting. These
    // writes apply the choice made in the dialog: without remembering, the token is overwritten
    // with an empty one, while the name is kept either way.
    settings::setValue(QStringLiteral("account/remember"), dialog.remember());
    settings::setValue(QStringLiteral("account/name"), dialog.name());
    settings::setValue(QStringLiteral("account/token"),
                       dialog.remember()
                           ? protocol::fromJson<protocol::Account>(m_server->account()).token
                           : QString());
}

void ServerSession::offerAccountCreation() {
    if (m_accountOffered || !m_offerAccount || m_server->state() != ServerClient::Rodado) {
        return;
    }
    // A saved token or name shows that an account was used here before. This return leaves
    // m_accountOffered false, so a later connection in the same run looks again.
    if (!settings::value(QStringLiteral("account/token")).toString().isEmpty() ||
        !settings::value(QStringLiteral("account/name")).toString().isEmpty()) {
        return;
    }
    // Set before the dialog opens: its event loop keeps handling server signals, and a reconnect
    // meanwhile would otherwise open a second dialog. It also limits the offer to one per run,
    // even if the player cancels.
    m_accountOffered = true;
    launcherLog(QStringLiteral("account: none on this PC yet, asking for one"));
    showLoginDialog(true);
}

bool ServerSession::onServerMessage(const QJsonObject& message) {
    const QString type = protocol::messageType(message);
    if (type == QLatin1String(protocol::RodadoStatus::TYPE)) {
        m_rodadoInfo = protocol::fromJson<protocol::RodadoStatus>(message);
        refreshStatus();
        return true;
    }
    if (type == QLatin1String(protocol::Welcome::TYPE)) {
        const auto welcome = protocol::fromJson<protocol::Welcome>(message);
        // The welcome carries only the online count. The other two numbers start from their
        // defaults, and the next RodadoStatus replaces the whole record; the request sent below
        // asks for one.
        m_rodadoInfo = protocol::RodadoStatus{};
        m_rodadoInfo->count = welcome.rodado;
        refreshStatus();
        if (!welcome.motd.isEmpty()) {
            emit notice(welcome.motd, false);
        }
        m_server->send(protocol::toJson(protocol::RodadoRequest{}));
        return true;
    }
    if (type == QLatin1String(protocol::Notice::TYPE)) {
        const auto notice = protocol::fromJson<protocol::Notice>(message);
        // The local variable hides the signal of the same name, hence this->. Any level other than
        // "warn" is shown as an ordinary notice.
        emit this->notice(notice.text, notice.level == QLatin1String("warn"));
        return true;
    }
    // False tells the caller that the message is not one of these three types and was not handled
    // here.
    return false;
}
