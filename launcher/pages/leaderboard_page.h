#pragma once

#include <QString>

#include "launcher/pages/page.h"

class ServerClient;

// The LEADERBOARD page. This version shows the page's name and asks for no table.
class LeaderboardPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LeaderboardPage)

public:
    explicit LeaderboardPage(ServerClient* server, QWidget* parent = nullptr);
    ~LeaderboardPage() override;

    void request();
    void selectOrder(const QString& order);

private:
    ServerClient* m_server;
};
