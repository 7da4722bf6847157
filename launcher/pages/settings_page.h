#pragma once

// Every launcher setting, each written by its own control the moment it changes (building the
// page writes nothing); the server connection's state and the router's port mapping.

#include "launcher/core/page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class ServerClient;
class UpnpMapper;
class QWidget;

class SettingsPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)

public:
    explicit SettingsPage(ServerClient* client, QWidget* parent = nullptr);
    ~SettingsPage() override;

    void setUpnpMapper(UpnpMapper* mapper);
    void setUpnpStatus(const QString& text);
    void refreshServer();
    void updateRelayNote();
    void applyServer();

signals:
    void reconnectRequested();

private:
    QWidget* buildServerGroup();
    QWidget* buildRodadoGroup();
    QWidget* buildDisplayGroup();
    QWidget* buildSoundGroup();
    QWidget* buildGameFoldersGroup();
    QWidget* buildToolsGroup();
    void applyVsync(QComboBox* choice);
    void browseGameFolder(const QString& gameId, QLineEdit* field);
    void browseGameExe(const QString& gameId, QLineEdit* field);

    ServerClient* m_client;
    UpnpMapper* m_upnp = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_fingerprint = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_presented = nullptr;
    QLabel* m_router = nullptr;
    QLabel* m_relayNote = nullptr;
    QCheckBox* m_hideIp = nullptr;
    QCheckBox* m_hideIpAlways = nullptr;
};
