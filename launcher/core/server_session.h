#pragma once

// The window's face of the server session: the footer's connection line and online counts, the
// account button, signing in and out, the certificate question, and the server's own notices.
// The window hears what it acts on (a notice to show, the sign-in) through the signals. GUI
// thread only.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

#include "launcher/core/launch_options.h"
#include "launcher/rodado/protocol_stats.h"

class MatchController;
class QLabel;
class QPushButton;
class QWidget;
class ServerClient;

class ServerSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerSession)

public:
    ServerSession(ServerClient* server, MatchController* match, const LaunchOptions& options,
                  QWidget* window);
    ~ServerSession() override;

    // The footer's status dot and lines.
    void setStatusLabels(QLabel* dot, QLabel* status, QLabel* rodado);
    void setAccountButton(QPushButton* button);
    // Listens to the server; the window's own connections to it come after.
    void listen();

    void connectToServer();
    void refreshStatus();
    void refreshAccountButton();
    // The online counts, the welcome and the server's notices; true when the message was one.
    bool onServerMessage(const QJsonObject& message);

signals:
    void notice(const QString& text, bool warning);
    // The account button while offline: the settings hold the server's address.
    void settingsWanted();
    // Connected and not signed in yet.
    void reached();
    void signedIn();

private:
    void onStateChanged(int state);
    void onConnectionError(const QString& text);
    void askTrustCertificate(const QString& fingerprint);
    void onLoggedIn(const QJsonObject& account);
    void onAccountButton();
    void showLoginDialog(bool createAccount);
    void offerAccountCreation();

    ServerClient* m_server;
    MatchController* m_match;
    QWidget* m_window;
    // A run signed in from the command line keeps no token and is offered no account.
    QString m_commandLineUser;
    bool m_offerAccount;
    QLabel* m_statusDot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_rodadoLabel = nullptr;
    QPushButton* m_accountButton = nullptr;
    QString m_lastConnectionError;
    std::optional<protocol::RodadoStatus> m_rodadoInfo;
    bool m_accountOffered = false;
};
