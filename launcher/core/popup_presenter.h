#pragma once

// The window's popups: the match-found question, the rematch card between a series' games and
// the update offer. Each dialog is the window's child and goes when it closes; the presenter
// keeps which one is up and brings it to the front. GUI thread only.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class MatchController;
class MatchFoundDialog;
class QWidget;
class RematchDialog;
class UpdateDialog;

// Brings `window` (normal again when minimised) or one of its dialogs to the front.
void popUp(QWidget* window, QWidget* widget);

class PopupPresenter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PopupPresenter)

public:
    PopupPresenter(QWidget* window, MatchController* match);
    ~PopupPresenter() override;

    // A found match to accept: the controller hears the answer; `autoAcceptSeconds` >= 0
    // accepts it after that long.
    void showMatchFound(const QJsonObject& found, const QString& gameTitle, const QString& modeName,
                        const QString& fighterName, const QString& rankLine, int autoAcceptSeconds);
    // Takes the question down as run out (the match went on without it).
    void closeMatchFound();

    // The series between its games: the rematch card, opened once per game; any other state
    // closes it.
    void showSeriesCard(const QJsonObject& series, const QString& title, const QString& score,
                        const QString& info, bool canChoose);
    bool rematchOpen() const;
    void closeRematch();

    // The update offer; shown again (in front) while it is up.
    void showUpdate(const QJsonObject& offer, bool required, const QString& manualReason);
    UpdateDialog* updateDialog() const;

signals:
    void matchAccepted();
    // "rematch", "leave" or an option of the queue page.
    void seriesChoice(const QString& choice);
    void updateNow();
    void updateCancelled();
    void updateDismissed();

private:
    void raiseMatchFound();

    QWidget* m_window;
    MatchController* m_match;
    QPointer<MatchFoundDialog> m_matchFound;
    int m_matchFoundRaises = 0;
    QPointer<RematchDialog> m_rematch;
    QString m_lastSeriesKey;
    QPointer<UpdateDialog> m_update;
};
