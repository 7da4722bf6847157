#pragma once

// The top 100 of a game's ranked mode by Elo or, with king of the hill, by Respect Points.

#include <QJsonObject>
#include <QString>

#include "launcher/core/page.h"

class QComboBox;
class QLabel;
class QTableWidget;
class ServerClient;

class LeaderboardPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LeaderboardPage)

public:
    explicit LeaderboardPage(ServerClient* client, QWidget* parent = nullptr);
    ~LeaderboardPage() override;

    void setGameId(const QString& id) override;
    void request();
    void showLeaderboard(const QJsonObject& message);
    void selectOrder(const QString& by);

    QTableWidget* table() const { return m_table; }

private:
    QString selectedMode() const;
    QString selectedOrder() const;

    ServerClient* m_client;
    QComboBox* m_modes;
    QComboBox* m_order;
    QLabel* m_emblem;
    QLabel* m_ownPlace;
    QTableWidget* m_table;
    QLabel* m_footer;
};
