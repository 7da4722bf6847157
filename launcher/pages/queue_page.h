#pragma once

#include <QJsonObject>
#include <QString>

#include "launcher/pages/page.h"

class MatchController;
class ServerClient;

// The RANKED and PLEMO search pages. This version shows the page's name and starts no search.
class QueuePage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueuePage)

public:
    QueuePage(bool ranked, ServerClient* server, MatchController* match, QWidget* parent = nullptr);
    ~QueuePage() override;

    bool isRanked() const { return m_ranked; }
    void clickFindMatch();
    void chooseSeriesOption(const QString& choice);
    // Leaves the series while a choice is still possible.
    void leaveSeries();
    bool startSearch(const QString& mode, const QString& character);

signals:
    void seriesCard(const QJsonObject& series, const QString& title, const QString& score,
                    const QString& info, bool canChoose);

private:
    bool m_ranked;
    ServerClient* m_server;
    MatchController* m_match;
};
