/*
 * Checks the launcher's look by running the theme functions and reading back what Qt makes of
 * them. The style sheet is counted as text and then applied to live widgets, a check box is drawn
 * and its pixels counted, and the palette, fonts, rank badges and icons are compared with fixed
 * values. Picture sizes and sample points are multiplied by the device pixel ratio, so the same
 * numbers hold on a dense screen. The tests build widgets and read qApp, so a QApplication must
 * exist before they run.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "launcher/core/theme.h"

namespace {

// Kept at namespace scope because a Qt message handler is a plain function pointer and cannot
// capture a local list.
QStringList warnings;

// Keeps warnings, critical and fatal messages and drops debug and info ones. While it is installed
// it replaces the previous handler, so nothing it receives is printed.
void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        warnings << text;
    }
}

} // namespace

TEST(Theme, StyleSheetHasItsRulesAndParsesWithoutWarnings) {
    const QString sheet = styleSheet();
    // Works on a copy, since remove() edits in place and the whole sheet is needed below. The
    // match is non-greedy, so the rules between two comments stay; the dot does not match a line
    // break, so a comment is removed when it stands on one line.
    const QString withoutComments =
        QString(sheet).remove(QRegularExpression(QStringLiteral(R"(/\*.*?\*/)")));
    // The count is exact: adding or removing a rule in the sheet means changing both numbers.
    // Equal counts also show that no block is left open.
    EXPECT_EQ(withoutComments.count(QLatin1Char('{')), 79);
    EXPECT_EQ(withoutComments.count(QLatin1Char('}')), 79);
    EXPECT_TRUE(
        sheet.startsWith(QStringLiteral("* { font-family: \"Segoe UI\"; font-size: 10pt;")));
    // Looked up in the full sheet, because the text sought is itself a comment.
    EXPECT_TRUE(sheet.contains(QStringLiteral("/* the focus a controller (or Tab) moves")));

    warnings.clear();
    // Installed before the widgets exist and put back after the drawing. No assertion in between
    // can leave the test early, so later tests get the previous handler back.
    const QtMessageHandler previous = qInstallMessageHandler(&collect);
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* primary = new QPushButton(QStringLiteral("FIND MATCH"));
    primary->setObjectName(QStringLiteral("Primary"));
    // Set before the sheet is applied: a property selector is matched when the widget is polished,
    // and a later change would not be picked up by itself.
    primary->setProperty("searching", true);
    layout->addWidget(primary);
    layout->addWidget(new QComboBox);
    layout->addWidget(new QSpinBox);
    layout->addWidget(new QCheckBox(QStringLiteral("box")));
    layout->addWidget(new QProgressBar);
    layout->addWidget(new QTableWidget(2, 2));
    layout->addWidget(new QTabWidget);
    layout->addWidget(new QGroupBox(QStringLiteral("group")));
    layout->addWidget(new QListWidget);
    root.setStyleSheet(sheet);
    root.ensurePolished();
    // The widgets are never shown, so polishing, which resolves the sheet's rules for each widget,
    // has to be asked for.
    for (QWidget* child : root.findChildren<QWidget*>()) {
        child->ensurePolished();
    }
    // Draws the whole tree off screen, so that warnings raised while painting are collected too;
    // the picture itself is dropped.
    root.grab();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A checked box draws a tick, light on its red, so checked and unchecked differ in more than
// colour; an unchecked one has no such mark.
TEST(Theme, ACheckedBoxDrawsATick) {
    QWidget root;
    root.setStyleSheet(styleSheet());
    auto* layout = new QVBoxLayout(&root);
    auto* checked = new QCheckBox(QString());
    auto* unchecked = new QCheckBox(QString());
    checked->setChecked(true);
    layout->addWidget(checked);
    layout->addWidget(unchecked);
    // Shown and given its events first, so that the boxes are laid out and styled before they are
    // measured.
    root.show();
    QApplication::processEvents();
    const auto lightPixels = [](QCheckBox* box) {
        QStyleOptionButton option;
        // Copies the box's rectangle and general state, which is what the style needs to place the
        // indicator. The tick comes from grabbing the real box, not from this option.
        option.initFrom(box);
        // Inside the indicator's border: what the box itself draws.
        const QRect indicator = box->style()
                                    ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                    .adjusted(2, 2, -2, -2);
        const QImage picture = box->grab(indicator).toImage();
        int light = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // qGray weighs the channels 11, 16 and 5 out of 32: the palette's red (142, 14,
                // 28) gives 60 and its text colour (233, 228, 220) gives 228, so 200 parts light
                // marks from red.
                light += qGray(picture.pixel(x, y)) > 200 ? 1 : 0;
            }
        }
        return light;
    };
    // A lower bound, since the number of light pixels varies with smoothing and pixel ratio.
    EXPECT_GE(lightPixels(checked), 12);
    EXPECT_EQ(lightPixels(unchecked), 0);
}

TEST(Theme, PaletteColours) {
    // A QPalette holds separate colours for the active, inactive and disabled groups, so each
    // check names its group.
    const QPalette palette = darkPalette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(12, 12, 14));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), QColor(142, 14, 28));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), QColor(233, 228, 220));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor(106, 102, 98));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Base), QColor(16, 16, 19));
}

TEST(Theme, FontNamesResolveToTheStandIns) {
    // QFontInfo reports the font that was really matched, where QFont would repeat the name asked
    // for. The result depends on the fonts this process can find.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Segoe UI"))).family(), "Open Sans");
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Bahnschrift"))).family(), "OSP-DIN");
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Consolas"))).family(), "Inconsolata");
}

TEST(Theme, RankSlugs) {
    const struct {
        const char* title;
        const char* slug;
    } cases[] = {
        {"Elder God", "elder-god"},          {"Demi-God", "demi-god"},
        {"  Chosen  One  ", "chosen-one"},   {"Warrior!", "warrior"},
        {"GRAND master", "grand-master"},    {"- Titan -", "titan"},
        {"Level 9 -- Boss", "level-9-boss"}, {"!!!", ""},
    };
    // Letters become lower case, each run of other characters becomes one hyphen, and none is left
    // at the ends: "Level 9 -- Boss" gives "level-9-boss", and "!!!" gives an empty slug.
    for (const auto& c : cases) {
        EXPECT_EQ(rankSlug(QString::fromLatin1(c.title)), c.slug) << c.title;
    }
}

TEST(Theme, RankIconsScaledCachedAndMissing) {
    const QPixmap badge = rankIcon(QStringLiteral("Elder God"), 40);
    ASSERT_FALSE(badge.isNull());
    const qreal ratio = qApp->devicePixelRatio();
    EXPECT_EQ(badge.height(), qRound(40 * ratio));
    // The width follows the height by 384 to 160: at ratio 1 a height of 40 gives 96, at ratio 2
    // the pixmap is 192 by 80.
    EXPECT_EQ(badge.width(), qRound(384.0 * 40 * ratio / 160));
    // Equal cache keys mean shared pixel data, so the second request, in another letter case, did
    // not scale the picture again.
    EXPECT_EQ(rankIcon(QStringLiteral("elder god"), 40).cacheKey(), badge.cacheKey());
    EXPECT_TRUE(rankIcon(QStringLiteral("No Such Rank"), 40).isNull());
    // Asked a second time so that an answer remembered from the first miss must be null as well.
    EXPECT_TRUE(rankIcon(QStringLiteral("No Such Rank"), 40).isNull());
    EXPECT_TRUE(rankIcon(QStringLiteral("Elder God"), 0).isNull());
    for (const char* title :
         {"Beginner", "Chosen One", "Commander", "Demi-God", "Eldest God", "Expert", "Fighter",
          "Gladiator", "God", "Grandmaster", "Learner", "Master", "Titan", "Warlord", "Warrior"}) {
        EXPECT_FALSE(rankIcon(QString::fromLatin1(title), 20).isNull()) << title;
    }
}

TEST(Theme, IconsAndLogo) {
    const QIcon icon = appIcon();
    EXPECT_EQ(icon.availableSizes().size(), 7);
    EXPECT_FALSE(icon.pixmap(48, 48).isNull());
    const QPixmap logo = logoPixmap(64);
    EXPECT_EQ(logo.height(), qRound(64 * qApp->devicePixelRatio()));
    // At ratio 2 the logo has 128 rows of pixels, yet still measures 64 once its own pixel ratio
    // is divided out.
    EXPECT_EQ(logo.deviceIndependentSize().height(), 64);
}

TEST(Theme, ConnectionIconsAndLabels) {
    EXPECT_EQ(connectionLabel(QStringLiteral("wifi")), "Wi-Fi");
    EXPECT_EQ(connectionLabel(QStringLiteral("ethernet")), "Wired (Ethernet)");
    EXPECT_EQ(connectionLabel(QStringLiteral("other")), "Other connection");
    // An unrecognised key gets its own wording, distinct from the label of the known key "other".
    EXPECT_EQ(connectionLabel(QStringLiteral("5g")), "Connection type unknown");
    EXPECT_TRUE(connectionIcon(QStringLiteral("other"), 16).isNull());

    const int s = 100;
    const qreal ratio = qApp->devicePixelRatio();
    const QImage wifi = connectionIcon(QStringLiteral("wifi"), s).toImage();
    // Takes a point in icon units, here hundredths of the side, and scales it before rounding: at
    // ratio 2, (50, 84) reads pixel (100, 168).
    const auto at = [ratio](const QImage& image, qreal x, qreal y) {
        return image.pixelColor(qRound(x * ratio), qRound(y * ratio));
    };
    EXPECT_EQ(at(wifi, 50, 84), QColor(240, 179, 90));      // the dot
    EXPECT_EQ(at(wifi, 50, 84 - 52), QColor(240, 179, 90)); // top of the middle arc
    EXPECT_EQ(at(wifi, 5, 5).alpha(), 0);
    const QImage ethernet = connectionIcon(QStringLiteral("ethernet"), s).toImage();
    // Bars of 16 with gaps of 8 from x = 6; bar i stands on y = 92 with height 30 + 20 i.
    EXPECT_EQ(at(ethernet, 18, 80), QColor(124, 198, 122));
    EXPECT_EQ(at(ethernet, 18, 55).alpha(), 0); // above the first bar
    // Bar 3 starts at x = 6 + 3 * 24 = 78 and is 90 high, so its top is at y = 2. The gap sampled
    // next lies between x = 22 and x = 30.
    EXPECT_EQ(at(ethernet, 82, 10), QColor(124, 198, 122));
    EXPECT_EQ(at(ethernet, 26, 80).alpha(), 0); // the gap
}
