/*
 * Drives the single player page through its real widgets and checks what it shows and what it
 * writes to the controls file. Each test first puts the saved state in place, then builds the page
 * over a match controller whose client is never told to connect, and sets the game. Combo boxes
 * are looked up by their position in the page, so adding or moving one there shifts the indexes
 * used here.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "launcher/core/settings.h"
#include "launcher/games/controls_file.h"
#include "launcher/pages/single_player_page.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/launcher/modal_answer.h"
#include "tests/launcher/pages/page_test_support.h"

class SinglePlayerPageTest : public PageTest {};

// Player 2's controller: a saved pad that is not plugged in stays listed and selected, the
// refresh writes nothing, a choice writes the controls file once.
TEST_F(SinglePlayerPageTest, PlayerTwoControllerLivesInTheControlsFile) {
    ControlsConfig config = readControlsFile();
    config.player2 = "Pad <Two>";
    ASSERT_TRUE(writeControlsFile(config));
    // Taken from the file read back, not from `config`, so both sides of the later comparison have
    // gone through the same reading and writing.
    const QByteArray before = controlsFileText(readControlsFile());
    ServerClient client;
    MatchController matches(&client);
    SinglePlayerPage page(&matches);
    page.setGameId("tqb");
    auto* choice = page.findChildren<QComboBox*>().at(0);
    ASSERT_GE(choice->count(), 2);
    EXPECT_EQ(choice->itemText(0), "The second controller plugged in");
    EXPECT_EQ(choice->itemText(1), "Pad <Two> (not plugged in)");
    EXPECT_EQ(choice->currentIndex(), 1);
    // Refilling a combo box can move its current index, which signals like a choice does; the
    // unchanged text shows that no such signal altered the file.
    page.fillPlayer2Controllers();
    EXPECT_EQ(controlsFileText(readControlsFile()), before);
    // The index really changes here, from 1 to 0; setting the index it already has would emit
    // nothing. The first entry is stored as an empty name.
    choice->setCurrentIndex(0);
    EXPECT_TRUE(readControlsFile().player2.isEmpty());
    EXPECT_TRUE(page.findChild<QPlainTextEdit*>()->toPlainText().contains(
        "Player 2: the second controller plugged in"));
}

// The title, the game line, the local-test choices, and a refused start shown in the log and
// a warning titled by the button.
TEST_F(SinglePlayerPageTest, GameLineAndRefusedStart) {
    ServerClient client;
    MatchController matches(&client);
    // Set before the page is built, to a path with no file behind it, so the game counts as not
    // built.
    settings::setValue("games/tqb/exe", m_dir.filePath("missing/tqb"));
    SinglePlayerPage page(&matches);
    page.setGameId("tqb");
    page.resize(1100, 700);
    bool foundLine = false;
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        foundLine |= label->text().startsWith("Game not built yet: ") &&
                     label->text().endsWith(" (see Build game)");
    }
    EXPECT_TRUE(foundLine);
    if (!settings::hasGamesFolder()) {
        const QList<QComboBox*> boxes = page.findChildren<QComboBox*>();
        ASSERT_EQ(boxes.size(), 4);
        EXPECT_EQ(boxes[1]->count(), 3); // the online modes that are not lobby-only
        EXPECT_EQ(boxes[2]->currentData().toString(), "b01");
        EXPECT_EQ(boxes[3]->currentData().toString(), "b02");
    }
    QPushButton* play = nullptr;
    QPushButton* practice = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == "PLAY") {
            play = button;
        } else if (button->text() == "PRACTICE") {
            practice = button;
        }
    }
    ASSERT_TRUE(play && practice);
    EXPECT_TRUE(play->isEnabled());
    QString title;
    // A modal box holds up startGame until it is answered, so the answerer must exist before the
    // call. It notes the title and clicks Ok.
    const ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    page.show();
    page.startGame(true, false);
    EXPECT_EQ(title, "Practice");
    EXPECT_FALSE(page.findChild<QPlainTextEdit*>()->toPlainText().isEmpty());
    page.onGameStatus("<b>ready</b>");
    bool plainStatus = false;
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        // text() returns the tags unchanged in either format, so only the textFormat check proves
        // that they are shown as typed.
        plainStatus |=
            label->text() == "Game: <b>ready</b>" && label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(plainStatus);
    saveScreenshot(page, "pages-single-player");
}
