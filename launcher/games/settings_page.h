#pragma once

#include "launcher/pages/page.h"

class ServerClient;
class UpnpMapper;

// The SETTINGS page. This version shows the page's name and the port mapper's status line.
class SettingsPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)

public:
    explicit SettingsPage(ServerClient* server, QWidget* parent = nullptr);
    ~SettingsPage() override;

    void setUpnpMapper(UpnpMapper* mapper);

signals:
    void reconnectRequested();

private:
    ServerClient* m_server;
    UpnpMapper* m_upnp = nullptr;
};
