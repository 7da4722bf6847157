/*
 * Tests the dialog for creating a lobby: which options a mode offers, what the dialog reports for
 * options it hides, and when the King of the Hill choice is saved. The dialogs are never shown;
 * the tests set the widgets, press buttons by text and read the getters, the result and the stored
 * setting.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/pages/lobby_create_dialog.h"
#include "tests/launcher/pages/page_test_support.h"

namespace {

// Finds hidden boxes too, which the mode test needs in order to set an option that the mode does
// not offer. Null if no box has this text.
QCheckBox* box(QDialog& dialog, const QString& text) {
    for (QCheckBox* check : dialog.findChildren<QCheckBox*>()) {
        if (check->text() == text) {
            return check;
        }
    }
    return nullptr;
}

// click() does nothing on a disabled button, and a text without a match is passed over silently.
void press(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
        }
    }
}

} // namespace

class CreateLobbyDialogTest : public PageTest {};

// The mode rules: hidden widgets give 1 round, death traps on and no king of the hill.
TEST_F(CreateLobbyDialogTest, ModeRules) {
    const GameInfo* game = GameCatalog::instance().find("tqb");
    ASSERT_NE(game, nullptr);
    // Tells for each mode which options are offered: death traps, the number of rounds and king of
    // the hill.
    struct Case {
        const char* mode;
        bool traps;
        bool rounds;
        bool koth;
    };
    const Case cases[] = {
        {"quorl", true, true, true},
        {"puzzle", false, true, true},
        {"sparring", false, false, false},
    };
    for (const Case& c : cases) {
        CreateLobbyDialog dialog(*game, "  Room  ", true);
        auto* modes = dialog.findChild<QComboBox*>();
        modes->setCurrentIndex(modes->findData(QString::fromLatin1(c.mode)));
        // Both boxes are set against the value used when they are hidden. In "sparring" the dialog
        // must therefore report traps on although the box is off, and no king of the hill although
        // its box is ticked.
        box(dialog, "Death traps")->setChecked(false);
        box(dialog, "King of the Hill")->setChecked(true);
        // isVisibleTo asks whether the box would show if the dialog did; isVisible would be false
        // throughout, as the dialog is not open.
        EXPECT_EQ(box(dialog, "Death traps")->isVisibleTo(&dialog), c.traps) << c.mode;
        EXPECT_EQ(box(dialog, "King of the Hill")->isVisibleTo(&dialog), c.koth) << c.mode;
        EXPECT_EQ(dialog.rounds(), c.rounds ? 3 : 1) << c.mode;
        EXPECT_EQ(dialog.deathTraps(), !c.traps) << c.mode;
        EXPECT_EQ(dialog.kingOfTheHill(), c.koth) << c.mode;
        EXPECT_EQ(dialog.modeId(), c.mode);
        // The name was passed in as "  Room  ", so the blanks around it are dropped.
        EXPECT_EQ(dialog.name(), "Room");
    }
}

// "rodado/koth": Create stores the box, Cancel and a server without king of the hill do not.
TEST_F(CreateLobbyDialogTest, RemembersKingOfTheHill) {
    const GameInfo* game = GameCatalog::instance().find("tqb");
    ASSERT_NE(game, nullptr);
    settings::setValue("rodado/koth", true);
    {
        CreateLobbyDialog dialog(*game, "x", false);
        // The stored value is true, yet a server without the feature leaves the box off and
        // locked.
        EXPECT_FALSE(box(dialog, "King of the Hill")->isEnabled());
        EXPECT_FALSE(box(dialog, "King of the Hill")->isChecked());
        EXPECT_TRUE(box(dialog, "King of the Hill")
                        ->toolTip()
                        .endsWith("\nThis server has no King of the Hill lobbies yet."));
        press(dialog, "Create");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.kingOfTheHill());
    }
    EXPECT_TRUE(settings::value("rodado/koth").toBool());
    // Cancel comes first on purpose of the check in the second round: the box starts ticked again
    // only if Cancel did not store its change.
    for (const char* button : {"Cancel", "Create"}) {
        CreateLobbyDialog dialog(*game, "x", true);
        EXPECT_TRUE(box(dialog, "King of the Hill")->isChecked());
        box(dialog, "King of the Hill")->setChecked(false);
        press(dialog, button);
    }
    EXPECT_FALSE(settings::value("rodado/koth").toBool());
}
