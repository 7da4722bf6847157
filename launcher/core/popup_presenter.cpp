/*
 * Opens the match-found, rematch and update dialogs and passes their results on as controller
 * calls or signals. Each dialog is held in a QPointer that empties once the closed dialog is
 * deleted, so the pointers double as the record of what is open. The match controller's phase
 * decides whether an answer still counts and whether a rematch card may open.
 */
#include "launcher/core/popup_presenter.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"
#include "launcher/core/sound_cache.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/pages/match_found_dialog.h"
#include "launcher/pages/rematch_dialog.h"
#include "launcher/pages/update_dialog.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_match.h"

namespace {

constexpr int RAISE_MS = 400;
constexpr int RAISE_LOGGED = 3;

QString frontWord(bool inFront) {
    return inFront ? QStringLiteral("in front") : QStringLiteral("not in front");
}

} // namespace

void popUp(QWidget* window, QWidget* widget) {
    if (window->isMinimized()) {
        window->showNormal();
    }
    const bool inFront = raiseWidget(widget);
    launcherLog(QStringLiteral("popup: %1 %2").arg(widget->windowTitle(), frontWord(inFront)));
}

PopupPresenter::PopupPresenter(QWidget* window, MatchController* match)
    : QObject(window), m_window(window), m_match(match) {}

PopupPresenter::~PopupPresenter() = default;

void PopupPresenter::showMatchFound(const QJsonObject& found, const QString& gameTitle,
                                    const QString& modeName, const QString& fighterName,
                                    const QString& rankLine, int autoAcceptSeconds) {
    // An earlier question is closed with result 2, so replacing it neither accepts nor declines
    // anything.
    closeMatchFound();
    auto* dialog =
        new MatchFoundDialog(found, gameTitle, modeName, fighterName, rankLine, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProperty("padKeepsFromBack", true);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    m_matchFound = dialog;
    m_matchFoundRaises = 0;
    // The timer is a child of the dialog, so the repeated raising ends when the dialog is deleted.
    auto* raiseTimer = new QTimer(dialog);
    raiseTimer->setInterval(RAISE_MS);
    connect(raiseTimer, &QTimer::timeout, this, &PopupPresenter::raiseMatchFound);
    raiseTimer->start();
    // Results 1 and 0 are QDialog's Accepted and Rejected; 2 comes from closeMatchFound() and
    // sends no answer. An answer that arrives after the controller has left Found is dropped,
    // since there is no longer a question to answer.
    connect(dialog, &QDialog::finished, this, [this](int result) {
        if (m_match->phase() != MatchController::Found) {
            return;
        }
        if (result == 1) {
            m_match->acceptMatch();
            emit matchAccepted();
        } else if (result == 0) {
            m_match->declineMatch();
        }
    });
    // 0 accepts on a coming pass of the event loop, 10 after 10000 ms, and a negative value leaves
    // the choice to the player. With the dialog as context, a pending accept is dropped when the
    // dialog is deleted first.
    if (autoAcceptSeconds >= 0) {
        QTimer::singleShot(autoAcceptSeconds * 1000, dialog, &QDialog::accept);
    }
    dialog->show();
    if (settings::matchSound()) {
        launcherLog(playCachedSound(QStringLiteral(":/sounds/match-found.wav"))
                        ? QStringLiteral("sound: match found chime")
                        : QStringLiteral("sound: the match found chime could not play"));
    }
    popUp(m_window, dialog);
    // A duration of 0 keeps the alert up until the window becomes active.
    QApplication::alert(m_window, 0);
}

void PopupPresenter::closeMatchFound() {
    if (m_matchFound) {
        m_matchFound->done(2);
    }
}

void PopupPresenter::raiseMatchFound() {
    MatchFoundDialog* dialog = m_matchFound;
    if (!dialog || !dialog->isVisible() || isForegroundWidget(dialog)) {
        return;
    }
    const bool inFront = raiseWidget(dialog);
    // The counter limits the log, not the raising: raises 1 to 3 are written, later ones happen
    // silently.
    if (++m_matchFoundRaises <= RAISE_LOGGED) {
        launcherLog(QStringLiteral("popup: Match found %1 again").arg(frontWord(inFront)));
    }
}

void PopupPresenter::showSeriesCard(const QJsonObject& message, const QString& title,
                                    const QString& score, const QString& info, bool canChoose) {
    const auto series = protocol::fromJson<protocol::Series>(message);
    if (series.state == QLatin1String("between")) {
        // The key names one game of one series: series "abc" with 2 games played gives "abc/2".
        // Once a card has opened for it, a repeat of the message does not open another after the
        // player closes the first. The key is stored only when a card opens, so a message that
        // comes while the controller is not Idle leaves the game's card available for a later one.
        const QString key = series.series + QLatin1Char('/') + QString::number(series.played);
        if (!m_rematch && key != m_lastSeriesKey && m_match->phase() == MatchController::Idle) {
            m_lastSeriesKey = key;
            auto* dialog = new RematchDialog(m_window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setProperty("padKeepsFromBack", true);
            m_rematch = dialog;
            connect(dialog, &RematchDialog::chose, this, &PopupPresenter::seriesChoice);
            dialog->setCard(title, score, info, canChoose);
            dialog->show();
            popUp(m_window, dialog);
            QApplication::alert(m_window, 0);
        } else if (m_rematch) {
            // A card that is already up takes the new texts and choice in place, whatever the
            // phase.
            m_rematch->setCard(title, score, info, canChoose);
        }
        return;
    }
    closeRematch();
    // An empty message also brings the main window forward, except while the controller reports a
    // solo runtime.
    if (message.isEmpty() && !m_match->soloRuntime()) {
        popUp(m_window, m_window);
    }
}

bool PopupPresenter::rematchOpen() const {
    return !m_rematch.isNull();
}

void PopupPresenter::closeRematch() {
    if (m_rematch) {
        m_rematch->close();
    }
}

void PopupPresenter::showUpdate(const QJsonObject& offer, bool required,
                                const QString& manualReason) {
    // The arguments of this call are not applied to a dialog that is already up; it keeps those it
    // was made with.
    if (m_update) {
        popUp(m_window, m_update);
        return;
    }
    auto* dialog = new UpdateDialog(offer, required, manualReason, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_update = dialog;
    connect(dialog, &UpdateDialog::updateNow, this, &PopupPresenter::updateNow);
    connect(dialog, &UpdateDialog::cancelRequested, this, &PopupPresenter::updateCancelled);
    connect(dialog, &QDialog::rejected, this, &PopupPresenter::updateDismissed);
    popUp(m_window, dialog);
    QApplication::alert(m_window, 0);
}

UpdateDialog* PopupPresenter::updateDialog() const {
    return m_update;
}
