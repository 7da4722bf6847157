// The window's side of the self-update: when an offer is shown, when a downloaded release may go
// in, and what the player sees of it. Downloading and replacing files are the updater's.
#include <QMessageBox>
#include <QPushButton>

#include "launcher/core/launcher_log.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/core/popup_presenter.h"
#include "launcher/games/build_page.h"
#include "launcher/games/updater.h"
#include "launcher/pages/update_dialog.h"
#include "launcher/rodado/server_client.h"

// Carries an update from the server's offer to the closing of the launcher. onUpdateOffer keeps
// the offer and shows the button, then starts the download, opens the dialog or puts it off. The
// updater's signals bring back progress, failure and the finished download. updateBlocker decides
// whether an offer may open its dialog and whether the install may run; what it holds back waits
// in offerWaiting or installWaiting until checkPendingUpdate finds the way clear.
void MainWindow::connectUpdater() {
    connect(updater, &Updater::progress, this, [this](const QString& text, int percent) {
        if (UpdateDialog* dialog = popups->updateDialog()) {
            dialog->setProgress(text, percent);
        }
    });
    connect(updater, &Updater::failed, this, [this](const QString& text) {
        installWaiting = false;
        if (UpdateDialog* dialog = popups->updateDialog()) {
            dialog->showFailed(text);
        } else {
            showNotice(text, true);
        }
    });
    connect(updater, &Updater::readyToInstall, this, &MainWindow::onUpdateReady);
    connect(updater, &Updater::installed, this, &MainWindow::onUpdateInstalled);
    connect(updateButton, &QPushButton::clicked, this, [this] { showUpdateDialog(false); });
    connect(popups, &PopupPresenter::updateNow, this, &MainWindow::startUpdate);
    connect(popups, &PopupPresenter::updateCancelled, this, [this] {
        // Cleared so that checkPendingUpdate doesn't go on with a cancelled download.
        installWaiting = false;
        updater->cancel();
    });
    connect(popups, &PopupPresenter::updateDismissed, this, [this] {
        // Keeps this version's dialog from opening by itself again; the button still opens it, and
        // a required offer disregards the dismissal.
        dismissedVersion = updateOffer.value(QStringLiteral("version")).toString();
        installWaiting = false;
        updater->cancel();
    });
}

void MainWindow::onUpdateOffer(const QJsonValue& value, bool required) {
    const QJsonObject offer = Updater::parseOffer(value);
    if (offer.isEmpty()) {
        return;
    }
    const QString version = offer.value(QStringLiteral("version")).toString();
    // Over a plain connection anyone on the way could name the release and its hash.
    if (!server->isPinnedTls()) {
        launcherLog(
            QStringLiteral("update: %1 offered over a plain connection; ignored").arg(version));
        return;
    }
    launcherLog(
        QStringLiteral("update: %1 offered%2")
            .arg(version, required ? QStringLiteral(", needed to play online") : QString()));
    updateOffer = offer;
    updateButton->setText(tr("UPDATE TO %1").arg(version));
    updateButton->show();
    // The button already names the new version; a download under way is neither restarted nor
    // covered by another dialog.
    if (updater->isBusy()) {
        return;
    }
    if (options.autoUpdate && Updater::canUpdate().isEmpty()) {
        startUpdate();
        return;
    }
    if (!popups->updateDialog() && (version != dismissedVersion || required)) {
        if (updateBlocker().isEmpty()) {
            showUpdateDialog(required);
        } else {
            offerWaiting = true;
            // A required offer stays required when an optional one follows before the dialog
            // opens.
            offerRequired = offerRequired || required;
        }
    }
}

void MainWindow::showUpdateDialog(bool required) {
    popups->showUpdate(updateOffer, required, Updater::canUpdate());
}

void MainWindow::startUpdate() {
    if (!updater->isBusy() && !updateOffer.isEmpty()) {
        updater->download(updateOffer);
    }
}

// Returns the first reason to wait, or an empty string when there is none. The texts are clauses,
// not sentences, because onUpdateReady puts them after "It goes in once".
QString MainWindow::updateBlocker() const {
    if (match->soloRuntime()) {
        return tr("you close your single-player game (Single player, Close the game)");
    }
    if (match->phase() != MatchController::Idle) {
        return tr("this is over: %1").arg(match->phaseText());
    }
    // A build page not built yet has started nothing.
    const auto* build = static_cast<const BuildPage*>(pages.value(pages::BUILD));
    if (build && build->isBusy()) {
        return tr("Build game is done");
    }
    if (match->codePrepQueued()) {
        return tr("the games are prepared for this version");
    }
    return {};
}

void MainWindow::onUpdateReady() {
    // checkPendingUpdate also calls this, perhaps long after the download ended; with the updater
    // idle there is nothing to install, so the wait is dropped.
    if (!updater->isBusy()) {
        installWaiting = false;
        return;
    }
    const QString blocker = updateBlocker();
    if (blocker.isEmpty()) {
        installWaiting = false;
        // The match controller is shut down before the install begins.
        match->shutdown();
        updater->install();
        return;
    }
    installWaiting = true;
    if (UpdateDialog* dialog = popups->updateDialog()) {
        dialog->setDone(tr("Downloaded. It goes in once %1.").arg(blocker));
    }
}

void MainWindow::checkPendingUpdate() {
    if (installWaiting) {
        onUpdateReady();
        return;
    }
    // Reached when no install is waiting. The flag is cleared before the dialog opens, so a
    // deferred offer is shown once.
    if (offerWaiting && updateBlocker().isEmpty() && !updater->isBusy()) {
        offerWaiting = false;
        showUpdateDialog(offerRequired);
    }
}

// Closes the window either way; if the new version was not started, the message box holds the
// close back until the player has been told to start it.
void MainWindow::onUpdateInstalled(const QString& version, bool started) {
    if (!started) {
        QMessageBox::information(this, tr("BRUX Rodado %1").arg(version),
                                 tr("BRUX Rodado is now %1: start it again.").arg(version),
                                 QMessageBox::Ok);
    }
    close();
}
