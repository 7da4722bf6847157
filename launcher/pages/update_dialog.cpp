/*
 * Builds the update offer from a JSON object and switches its widgets between three states:
 * offering, running and failed. The primary button starts a run through a signal, or opens the web
 * page when a manual reason was given. While m_busy is set, the second button cancels the run
 * instead of closing the dialog. One info label carries the explanation, the progress text and the
 * outcome in turn.
 */
#include "launcher/pages/update_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "launcher/core/launcher_version.h"
#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"
#include "launcher/core/widget_helpers.h"

namespace {

constexpr int MAX_NOTES_CHARS = 700;

QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(const QJsonObject& offer, bool required, const QString& manualReason,
                           QWidget* parent)
    : QDialog(parent), m_offer(offer), m_manualReason(manualReason) {
    const QString version = offer.value(QStringLiteral("version")).toString();
    const QString page = offer.value(QStringLiteral("page")).toString();
    setWindowTitle(tr("BRUX Rodado %1").arg(version));
    setModal(false);
    setMinimumWidth(500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 22);
    layout->setSpacing(10);

    auto* emblem = new QLabel;
    emblem->setPixmap(logoPixmap(64));
    layout->addWidget(centred(emblem));
    layout->addWidget(
        centred(makeLabel(required ? tr("UPDATE NEEDED") : tr("UPDATE AVAILABLE"), "CardTitle")));
    // Texts from the server are never read as markup.
    QLabel* big = centred(makeLabel(tr("BRUX Rodado %1").arg(version), "Big"));
    big->setTextFormat(Qt::PlainText);
    layout->addWidget(big);
    QLabel* current = centred(makeLabel(
        required
            ? tr("You have %1. The server needs this version to play online.").arg(LAUNCHER_VERSION)
            : tr("You have %1.").arg(LAUNCHER_VERSION),
        "Muted"));
    current->setWordWrap(true);
    layout->addWidget(current);
    const QString notes = offer.value(QStringLiteral("notes")).toString().trimmed();
    if (!notes.isEmpty()) {
        auto* label = new QLabel(notes.left(MAX_NOTES_CHARS));
        label->setObjectName(QStringLiteral("Notes"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    // The link appears for an https page only; an absent or other address simply leaves it out.
    if (page.startsWith(QStringLiteral("https://"))) {
        auto* link = new QLabel(
            QStringLiteral("<a href=\"%1\" style=\"color:#F2C14E\">%2</a>")
                .arg(page.toHtmlEscaped(), tr("What's new in %1").arg(version).toHtmlEscaped()));
        link->setObjectName(QStringLiteral("PageLink"));
        link->setTextFormat(Qt::RichText);
        // With this off, a click raises linkActivated, so the address passes the check in openPage
        // before a browser sees it.
        link->setOpenExternalLinks(false);
        connect(link, &QLabel::linkActivated, this, &UpdateDialog::openPage);
        layout->addWidget(centred(link));
    }
    m_info = makeLabel(manualReason.isEmpty()
                           ? tr("The launcher downloads it, checks it, puts it in place and "
                                "starts again. Your settings, saves and built games stay.")
                           : manualReason,
                       "Muted");
    m_info->setTextFormat(Qt::PlainText);
    m_info->setWordWrap(true);
    layout->addWidget(m_info);
    m_bar = new QProgressBar;
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->hide();
    layout->addWidget(m_bar);

    auto* buttons = new QHBoxLayout;
    m_primary =
        new QPushButton(manualReason.isEmpty() ? tr("UPDATE NOW") : tr("OPEN THE DOWNLOAD PAGE"));
    m_primary->setObjectName(QStringLiteral("Primary"));
    m_primary->setProperty("compact", true);
    m_primary->setMinimumHeight(40);
    m_primary->setDefault(true);
    m_later = new QPushButton(tr("LATER"));
    m_later->setObjectName(QStringLiteral("Later"));
    m_later->setMinimumHeight(40);
    buttons->addWidget(m_primary, 1);
    buttons->addWidget(m_later, 1);
    layout->addLayout(buttons);
    connect(m_primary, &QPushButton::clicked, this, &UpdateDialog::onPrimary);
    connect(m_later, &QPushButton::clicked, this, &UpdateDialog::onLater);
    m_primary->setFocus();
    useDarkTitleBar(this);
}

// A host is required as well as the scheme, so an address with an empty host is refused even when
// it starts with https.
bool UpdateDialog::isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"));
}

void UpdateDialog::openPage(const QString& address) {
    // fromUserInput completes loose text, for example by giving a bare host name the http scheme.
    // The second test below therefore looks at the text as received: it must itself begin with the
    // scheme, so a completed address is not opened.
    const QUrl url = QUrl::fromUserInput(address);
    // A server's text could name a local file or another program's scheme: only web pages open.
    if (isOpenableLink(url) && address.trimmed().startsWith(url.scheme(), Qt::CaseInsensitive)) {
        QDesktopServices::openUrl(url);
    }
}

void UpdateDialog::onPrimary() {
    if (m_manualReason.isEmpty()) {
        // The running state is set before the signal goes out. A directly connected receiver may
        // call showFailed at once, and its reset would be overwritten if these lines came after
        // the emit.
        m_busy = true;
        m_primary->setEnabled(false);
        m_later->setText(tr("CANCEL"));
        m_bar->show();
        emit updateNow();
        return;
    }
    const QString page = m_offer.value(QStringLiteral("page")).toString();
    if (!page.isEmpty()) {
        openPage(page);
    }
}

void UpdateDialog::onLater() {
    if (!m_busy) {
        reject();
        return;
    }
    // The request goes out first and the reset follows, so the cancelled text replaces whatever a
    // directly connected receiver wrote to the label meanwhile.
    emit cancelRequested();
    m_busy = false;
    m_primary->setEnabled(true);
    m_primary->setText(tr("UPDATE NOW"));
    m_later->setText(tr("LATER"));
    m_bar->hide();
    m_info->setText(tr("Cancelled: nothing was changed."));
}

void UpdateDialog::setProgress(const QString& text, int percent) {
    m_info->setText(text);
    m_bar->show();
    // A negative percent means the amount is unknown: the range 0 to 0 makes Qt show a moving busy
    // bar. The next known value sets the range back to 100, and a value such as 130 is shown as
    // 100.
    if (percent < 0) {
        m_bar->setRange(0, 0);
        return;
    }
    m_bar->setRange(0, 100);
    m_bar->setValue(std::min(percent, 100));
}

void UpdateDialog::showFailed(const QString& text) {
    // Clearing the flag makes the second button close the dialog again, and the primary button,
    // now enabled, sends updateNow once more for another try.
    m_busy = false;
    m_info->setText(text);
    m_bar->hide();
    m_primary->setEnabled(true);
    m_primary->setText(tr("TRY AGAIN"));
    m_later->setText(tr("LATER"));
}

// Only the text and the bar change here. m_busy stays as it was, so after a run the second button
// still sends cancelRequested. The range is set again because the last progress may have left the
// bar in its busy form.
void UpdateDialog::setDone(const QString& text) {
    m_info->setText(text);
    m_bar->setRange(0, 100);
    m_bar->setValue(100);
}
