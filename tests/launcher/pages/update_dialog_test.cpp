/*
 * Tests the update dialog without an updater behind it: the tests hand it an offer as JSON, click
 * its buttons, count the signals it sends and play the updater's part by calling setProgress,
 * setDone and showFailed. Pages it opens go through QDesktopServices, where the fixture puts a
 * recorder in place of the desktop before each test. The recorder has Q_OBJECT in a source file,
 * so the moc include at the end is needed.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <vector>

#include "launcher/pages/update_dialog.h"

// Records what the dialog would open in the browser, in place of the browser.
class UrlRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Called by its name through the meta-object system, so it must stay a slot taking one QUrl,
    // and a new name must also go into SetUp.
    void open(const QUrl& url) { opened << url; }
};

namespace {

QJsonObject offer(const QString& page = QStringLiteral("https://example.org/r?a=1&b=2"),
                  const QString& notes = QString()) {
    return {{QStringLiteral("version"), QStringLiteral("1.0.10")},
            {QStringLiteral("page"), page},
            {QStringLiteral("notes"), notes}};
}

// Gives the texts as they were set, hidden labels included. contains() on the list matches whole
// entries, so the checks must spell out a label's full text.
QStringList labelTexts(const QDialog& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

// The dialog owns these widgets, so the pointers are good only while it lives.
struct Handles {
    QPushButton* primary;
    QPushButton* later;
    QProgressBar* bar;
};

// The buttons are found by object name because their texts change with the dialog's state.
Handles handles(const QDialog& dialog) {
    return {dialog.findChild<QPushButton*>(QStringLiteral("Primary")),
            dialog.findChild<QPushButton*>(QStringLiteral("Later")),
            dialog.findChild<QProgressBar*>()};
}

class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Schemes that the dialog must refuse are handled too: a wrong call then lands in the
        // recorder and fails the count instead of reaching the desktop.
        for (const char* scheme : {"https", "http", "file", "smb", "mailto"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
        }
    }
    void TearDown() override {
        // Handlers are process-wide and point at m_urls, which goes with the fixture, so each
        // scheme set in SetUp must be unset here.
        for (const char* scheme : {"https", "http", "file", "smb", "mailto"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    UrlRecorder m_urls;
};

TEST_F(UpdateDialogTest, ShowsTheOfferAsPlainTextWithALinkOnlyToAnHttpsPage) {
    UpdateDialog required(
        offer(QStringLiteral("https://example.org/r?a=1&b=2"), QString(1000, QLatin1Char('n'))),
        true, QString());
    const QStringList texts = labelTexts(required);
    EXPECT_TRUE(texts.contains(QStringLiteral("UPDATE NEEDED")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("You have 1.0.9. The server needs this version to play online.")));
    // Long notes are cut: of the 1000 characters given, 700 are shown.
    EXPECT_TRUE(texts.contains(QString(700, QLatin1Char('n'))));
    EXPECT_EQ(required.windowTitle(), QStringLiteral("BRUX Rodado 1.0.10"));
    auto* link = required.findChild<QLabel*>(QStringLiteral("PageLink"));
    ASSERT_NE(link, nullptr);
    // The address stands inside markup, so its & is written as &amp;; the activated link below
    // carries the plain form.
    EXPECT_TRUE(link->text().contains(QStringLiteral("https://example.org/r?a=1&amp;b=2")));
    emit link->linkActivated(QStringLiteral("https://example.org/r?a=1&b=2"));
    EXPECT_EQ(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/r?a=1&b=2"))});

    const QString markup = QStringLiteral("<b>bold</b> <img src=x>");
    UpdateDialog optional(offer(QStringLiteral("http://example.org/r"), markup), false, QString());
    EXPECT_TRUE(labelTexts(optional).contains(QStringLiteral("UPDATE AVAILABLE")));
    EXPECT_TRUE(labelTexts(optional).contains(QStringLiteral("You have 1.0.9.")));
    const auto* notes = optional.findChild<QLabel*>(QStringLiteral("Notes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
    EXPECT_EQ(notes->text(), markup);
    EXPECT_EQ(optional.findChild<QLabel*>(QStringLiteral("PageLink")), nullptr);

    // Notes of nothing but spaces count as none, so no label is made for them.
    UpdateDialog blank(offer(QString(), QStringLiteral("   ")), false, QString());
    EXPECT_EQ(blank.findChild<QLabel*>(QStringLiteral("Notes")), nullptr);
}

TEST_F(UpdateDialogTest, WithAManualReasonOpensOnlyWebPages) {
    struct Case {
        QString page;
        bool opens;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("https://example.org/download"), true},
        {QStringLiteral("http://example.org/download"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("smb://host/share"), false},
        {QStringLiteral("mailto:someone@example.org"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        // All cases share the fixture's one recorder, so it is emptied before each.
        m_urls.opened.clear();
        // A non-empty reason turns the primary button into one that opens the page: the click
        // sends no updateNow and the dialog does not become busy. Plain http opens here, though it
        // gets no link label in the test above.
        UpdateDialog dialog(offer(c.page), false, QStringLiteral("The folder is read-only."));
        const Handles h = handles(dialog);
        EXPECT_EQ(h.primary->text(), QStringLiteral("OPEN THE DOWNLOAD PAGE"));
        EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("The folder is read-only.")));
        int updates = 0;
        QObject::connect(&dialog, &UpdateDialog::updateNow, &dialog, [&] { ++updates; });
        h.primary->click();
        EXPECT_EQ(m_urls.opened.size(), c.opens ? 1 : 0) << c.page.toStdString();
        EXPECT_EQ(updates, 0);
        EXPECT_FALSE(dialog.isBusy());
    }
}

TEST_F(UpdateDialogTest, RunsCancelsFailsAndStaysCancellableWhenDone) {
    UpdateDialog dialog(offer(), false, QString());
    const Handles h = handles(dialog);
    int updates = 0;
    int cancels = 0;
    int rejects = 0;
    QObject::connect(&dialog, &UpdateDialog::updateNow, &dialog, [&] { ++updates; });
    QObject::connect(&dialog, &UpdateDialog::cancelRequested, &dialog, [&] { ++cancels; });
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&] { ++rejects; });
    // isVisible is true only when the parents are shown too, so the bar checks need the dialog on
    // screen.
    dialog.show();

    h.primary->click();
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(dialog.isBusy());
    EXPECT_FALSE(h.primary->isEnabled());
    EXPECT_EQ(h.later->text(), QStringLiteral("CANCEL"));
    EXPECT_TRUE(h.bar->isVisible());
    dialog.setProgress(QStringLiteral("Unpacking 1.0.10..."), -1);
    // A progress bar with minimum and maximum both 0 shows activity without a percentage, which is
    // how -1 appears. The next call, with 40, must bring the range back to 100.
    EXPECT_EQ(h.bar->maximum(), 0);
    dialog.setProgress(QStringLiteral("Downloading"), 40);
    EXPECT_EQ(h.bar->maximum(), 100);
    EXPECT_EQ(h.bar->value(), 40);

    // Downloaded but waiting: CANCEL still cancels (the updater deletes the release).
    dialog.setDone(QStringLiteral("Downloaded. It goes in once Build game is done."));
    EXPECT_EQ(h.bar->value(), 100);
    EXPECT_EQ(h.later->text(), QStringLiteral("CANCEL"));
    // During a run this button asks for a cancel and leaves the dialog open, hence one cancel and
    // no reject. After the failure below it reads LATER and the same click closes the dialog, so
    // the counts swap: still one cancel, now one reject.
    h.later->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(rejects, 0);
    EXPECT_FALSE(dialog.isBusy());
    EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Cancelled: nothing was changed.")));
    EXPECT_EQ(h.primary->text(), QStringLiteral("UPDATE NOW"));
    EXPECT_TRUE(h.primary->isEnabled());
    EXPECT_FALSE(h.bar->isVisible());

    h.primary->click();
    dialog.showFailed(QStringLiteral("The download failed: refused"));
    EXPECT_EQ(h.primary->text(), QStringLiteral("TRY AGAIN"));
    EXPECT_TRUE(h.primary->isEnabled());
    EXPECT_EQ(h.later->text(), QStringLiteral("LATER"));
    h.later->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(rejects, 1);
    EXPECT_EQ(updates, 2);
}

TEST_F(UpdateDialogTest, ALateFailureStillOffersToTryAgain) {
    UpdateDialog dialog(offer(), false, QString());
    // No run was started here, so the failure reaches an idle dialog, which must still change its
    // button and stay idle.
    dialog.showFailed(QStringLiteral("late"));
    EXPECT_EQ(handles(dialog).primary->text(), QStringLiteral("TRY AGAIN"));
    EXPECT_FALSE(dialog.isBusy());
}

} // namespace

#include "update_dialog_test.moc"
