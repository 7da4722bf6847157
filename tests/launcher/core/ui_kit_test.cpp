/*
 * Builds the launcher's shared widgets and reads their texts, names and signals back. The card,
 * header and stat makers return a new widget and hand out an inner part through a pointer
 * argument; the tests own the outer widget, and the inner part goes with it. The picker and the
 * combo fillers are filled several times in a row, to show what a refill keeps and what it
 * replaces. Background mode is a switch outside the widgets, so the test that sets it also resets
 * it.
 */
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "launcher/core/character_picker.h"
#include "launcher/core/log_view.h"
#include "launcher/core/ui_kit.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/core/window_helpers.h"

namespace {

// The ids differ from the names so that a mix-up of the two shows. The middle entry has the other
// flag value, and its tooltip is the one read below.
QList<Fighter> roster() {
    return {{QStringLiteral("a1"), QStringLiteral("Ana"), false},
            {QStringLiteral("b2"), QStringLiteral("Bo"), true},
            {QStringLiteral("c3"), QStringLiteral("Cy"), false}};
}

} // namespace

TEST(UiKit, CardsHeadersAndStats) {
    QBoxLayout* layout = nullptr;
    std::unique_ptr<QFrame> card(makeCard(QStringLiteral("Your fighter"), &layout));
    EXPECT_EQ(card->objectName(), "Card");
    ASSERT_NE(layout, nullptr);
    // Must stop the test on failure: the next line dereferences the first layout item.
    ASSERT_EQ(layout->count(), 1);
    auto* title = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    ASSERT_NE(title, nullptr);
    // The capitals are in the label's text itself, not an effect of the font.
    EXPECT_EQ(title->text(), "YOUR FIGHTER");
    EXPECT_EQ(title->objectName(), "CardTitle");
    EXPECT_EQ(title->font().letterSpacing(), 2);
    EXPECT_EQ(layout->contentsMargins(), QMargins(16, 14, 16, 16));

    // The same pointer now leads into the second card. An empty title adds no label at all, so the
    // layout starts empty.
    std::unique_ptr<QFrame> untitled(makeCard(QString(), &layout));
    EXPECT_EQ(layout->count(), 0);

    QLabel* subtitle = nullptr;
    std::unique_ptr<QWidget> header(
        makePageHeader(QStringLiteral("Ranked"), QStringLiteral("Sets of three"), &subtitle));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->objectName(), "PageSubtitle");
    EXPECT_TRUE(subtitle->wordWrap());
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("PageTitle"))->text(), "RANKED");

    QLabel* value = nullptr;
    std::unique_ptr<QWidget> stat(makeStat(QStringLiteral("Rating"), &value));
    // A stat shows a dash until a value is set.
    EXPECT_EQ(value->text(), "-");
    EXPECT_EQ(value->objectName(), "StatValue");
    EXPECT_EQ(stat->findChild<QLabel*>(QStringLiteral("StatLabel"))->text(), "RATING");
    std::unique_ptr<QLabel> plain(makeLabel(QStringLiteral("x")));
    EXPECT_TRUE(plain->objectName().isEmpty());
}

TEST(UiKit, ComboFillers) {
    QComboBox box;
    // A limit of 120 comes out as the looser 150 ms, and 0 means no limit.
    const struct {
        int selected;
        QString shown;
    } pings[] = {{120, "150 ms"}, {0, "Any"}, {60, "60 ms"}, {200, "200 ms"}};
    // One box is refilled each time, so a count that stays at 5 shows that the old entries are
    // cleared.
    for (const auto& c : pings) {
        fillMaxPingCombo(&box, c.selected);
        EXPECT_EQ(box.count(), 5);
        EXPECT_EQ(box.currentText(), c.shown) << c.selected;
    }
    fillRegionCombo(&box, QString());
    EXPECT_EQ(box.count(), 7);
    // The item's data holds the region code and its text the readable name; an empty code selects
    // "na".
    EXPECT_EQ(box.currentData().toString(), "na");
    fillRegionCombo(&box, QStringLiteral("as"));
    EXPECT_EQ(box.currentText(), "Asia");
}

TEST(CharacterPicker, FillingEmitsNothingAndFallsBackToTheFirst) {
    CharacterPicker picker;
    EXPECT_EQ(picker.objectName(), "CharacterGrid");
    // Attached before the first fill, so a signal sent while filling would be counted.
    QSignalSpy picked(&picker, &CharacterPicker::picked);
    picker.setRoster(roster(), QStringLiteral("b2"));
    EXPECT_EQ(currentItemData(&picker), "b2");
    EXPECT_EQ(currentItemText(&picker), "Bo");
    EXPECT_EQ(picker.currentItem()->toolTip(), "Bo: unlockable in the game");
    // No fighter has this id, so the first one becomes current.
    picker.setRoster(roster(), QStringLiteral("zz"));
    EXPECT_EQ(currentItemData(&picker), "a1");
    EXPECT_EQ(picked.count(), 0);
    // If signals stayed blocked after a fill, later picks would go unheard.
    EXPECT_FALSE(picker.signalsBlocked());

    picker.select(QStringLiteral("c3"));
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), "c3");
    // An unknown id leaves the selection alone here, unlike in setRoster, which falls back to the
    // first fighter.
    picker.select(QStringLiteral("nobody"));
    EXPECT_EQ(currentItemData(&picker), "c3");

    // With an empty roster there is no first fighter to fall back to; the data helper then gives
    // an empty string, as it does for a null picker.
    picker.setRoster({}, QStringLiteral("a1"));
    EXPECT_EQ(picker.currentItem(), nullptr);
    EXPECT_EQ(currentItemData(&picker), "");
    EXPECT_EQ(currentItemData(nullptr), "");
}

TEST(LogView, KeepsTheLast500StampedLines) {
    LogView view;
    EXPECT_TRUE(view.isReadOnly());
    for (int i = 0; i < 600; ++i) {
        view.appendLine(QStringLiteral("line %1").arg(i));
    }
    EXPECT_EQ(view.document()->blockCount(), 500);
    const QString text = view.toPlainText();
    EXPECT_TRUE(text.startsWith('[')) << text.left(40).toStdString();
    EXPECT_TRUE(text.section('\n', 0, 0).endsWith("] line 100"));
    EXPECT_TRUE(text.endsWith("] line 599"));
}

TEST(WidgetHelpers, BackgroundModeShowsButNeverRaises) {
    EXPECT_FALSE(raiseWidget(nullptr));
    EXPECT_FALSE(isForegroundWidget(nullptr));
    QWidget widget;
    setBackgroundMode(true);
    // The result tells whether the widget was raised, not whether it was shown: here it is false
    // although the widget becomes visible.
    EXPECT_FALSE(raiseWidget(&widget));
    EXPECT_TRUE(widget.isVisible());
    setBackgroundMode(false);
}

TEST(WidgetHelpers, RaisedWidgetIsTheForegroundWindow) {
    // Other platforms, such as offscreen, have no X server to bring a window to the front, so the
    // test is skipped there and not failed.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display";
    }
    QWidget widget;
    widget.resize(200, 120);
    EXPECT_TRUE(raiseWidget(&widget));
    EXPECT_TRUE(isForegroundWidget(&widget));
}
