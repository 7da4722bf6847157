/*
 * Drives the launcher's controls page, key dialog and settings page as a user would, with
 * simulated keys, combo boxes and buttons, and compares the result with the files they write. Key
 * events first become runtime codes, the page then places those codes in its configuration and
 * saves it, and the dialog asks the page about conflicts through a callback. Settings are opened
 * in a temporary folder before a page is built, because the pages read and write through that
 * shared state. Widgets are found by text, data or width, so those have to stay in step with the
 * pages.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/games/controls_file.h"
#include "launcher/games/controls_page.h"
#include "launcher/games/key_codes.h"
#include "launcher/games/key_dialog.h"
#include "launcher/games/key_names.h"
#include "launcher/pages/settings_page.h"
#include "launcher/rodado/server_client.h"
#include "tests/launcher/modal_answer.h"

namespace {

// googletest builds a new fixture for each test, so each one gets its own temporary folder and
// settings file, and nothing saved by one test reaches the next.
class GamePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        settings::open(m_dir.filePath("brux-launcher.ini"), m_dir.path());
        ASSERT_TRUE(GameCatalog::instance().load());
        qApp->setStyleSheet(styleSheet());
    }
    // A file that cannot be opened gives the same empty bytes as an empty one, so a comparison of
    // two snapshots also holds when the file exists in neither.
    QByteArray fileBytes(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

// Builds a key press with native values. QKeyEvent takes the scan code before the virtual key, so
// the keycode goes in ahead of the key symbol, the reverse of this helper's own order.
int codeOf(int qtKey, quint32 keysym, quint32 keycode,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, keycode, keysym, 0);
    return keyCodeOfEvent(&event);
}

// These index ControlsConfig::keys, and they are also the values a controller row offers as its
// data, so the same constants serve the keyboard and the pad checks.
constexpr int A = 4, B = 5, X = 6, UP = 0;
constexpr int KEY_K = 'K', KEY_J = 'J';

} // namespace

// X key symbols to the runtime's codes: sides kept, refused keys 0, other layouts by place;
// without a native key (offscreen) the Qt key, generic Shift and Ctrl as the left ones.
TEST(KeyCodes, NativeKeysAndQtKeys) {
    struct Case {
        const char* what;
        int qtKey;
        quint32 keysym;
        quint32 keycode;
        int code;
    };
    // Qt reports one Key_Shift for both sides, so only the symbol tells 0xffe1 (160) from 0xffe2
    // (161). The Cyrillic row has no Qt key and a symbol outside Latin; its keycode 24 is the
    // place of Q, and that gives 'Q'.
    const Case cases[] = {
        {"Shift_L", Qt::Key_Shift, 0xffe1, 50, 160},
        {"Shift_R", Qt::Key_Shift, 0xffe2, 62, 161},
        {"Control_L", Qt::Key_Control, 0xffe3, 37, 162},
        {"Control_R", Qt::Key_Control, 0xffe4, 105, 163},
        {"Alt_L refused", Qt::Key_Alt, 0xffe9, 64, 0},
        {"Alt_R refused", Qt::Key_Alt, 0xffea, 108, 0},
        {"Super_L refused", Qt::Key_Super_L, 0xffeb, 133, 0},
        {"Menu refused", Qt::Key_Menu, 0xff67, 135, 0},
        {"F3 refused", Qt::Key_F3, 0xffc0, 69, 0},
        {"F11 refused", Qt::Key_F11, 0xffc8, 95, 0},
        {"F5", Qt::Key_F5, 0xffc2, 71, 0x74},
        {"Return", Qt::Key_Return, 0xff0d, 36, 13},
        {"space", Qt::Key_Space, 0x20, 65, 32},
        {"Tab", Qt::Key_Tab, 0xff09, 23, 9},
        {"a", Qt::Key_A, 0x61, 38, 'A'},
        {"KP_1", Qt::Key_1, 0xffb1, 87, 0x61},
        {"Cyrillic on the Q key", 0, 0x6ca, 24, 'Q'},
        {"German o-umlaut on the semicolon key", 0, 0xf6, 47, 0xBA},
        {"Escape refused", Qt::Key_Escape, 0xff1b, 9, 0},
        {"offscreen Shift", Qt::Key_Shift, 0, 0, 160},
        {"offscreen Control", Qt::Key_Control, 0, 0, 162},
        {"offscreen Return", Qt::Key_Return, 0, 0, 13},
        {"offscreen F12 refused", Qt::Key_F12, 0, 0, 0},
        {"offscreen Alt refused", Qt::Key_Alt, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf(c.qtKey, c.keysym, c.keycode), c.code);
    }
    // Qt has one Key_1 for the number row and the keypad, so without a native symbol the keypad
    // modifier decides: 0x61, the same code the KP_1 row gets from its symbol.
    EXPECT_EQ(codeOf(Qt::Key_1, 0, 0, Qt::KeypadModifier), 0x61);
    // acceptedKeyCode filters codes: a refused one becomes 0, another comes back as it is. The Alt
    // codes 164 and 165 are refused while left Shift, 160, passes.
    for (const int refused :
         {18, 19, 27, 44, 91, 92, 93, 114, 117, 123, 144, 145, 164, 165, 229, 231, 0, 255}) {
        EXPECT_EQ(acceptedKeyCode(refused), 0) << refused;
    }
    EXPECT_EQ(acceptedKeyCode(160), 160);
}

TEST_F(GamePagesTest, ButtonLabelsByGame) {
    EXPECT_EQ(xboxButtonLabel(UP, "tqb"), "Jump (D-pad up)");
    // The same button 8 has another label in another game, so a label has to be asked for with the
    // game's id.
    EXPECT_EQ(xboxButtonLabel(8, "tqko"), "Throw / special (Black button)")
        << xboxButtonLabel(8, "tqko").toStdString();
    EXPECT_EQ(xboxButtonLabel(8, "tqn"), "Throw (Black button)");
    // An index without a button gives an empty label and no error.
    EXPECT_TRUE(xboxButtonLabel(16, "tqb").isEmpty());
    EXPECT_EQ(xboxButtonLabel(2, "tqb"), xboxButtonLabels().at(2));
}

// "A key does one thing", written whole to the file after every change; the file is read again
// when the page is shown and its player-2 name goes back unchanged.
TEST_F(GamePagesTest, ControlsPageKeepsOneKeyPerButton) {
    ControlsConfig config;
    config.keys[A] = {KEY_K, KEY_J};
    config.keys[X] = {};
    config.keys[UP] = {'W', 'Q'};
    config.player2 = "Pad \"two\"";
    ASSERT_TRUE(writeControlsFile(config));
    ControlsPage page;
    page.setGameId("tqb");
    page.show();
    // A starts with K and J, X with nothing. K moves from A to X, which leaves A with J; X had no
    // key to give back, so this is a move and the message names the button that lost the key.
    EXPECT_EQ(page.assignKey(X, 0, KEY_K),
              QStringLiteral("%1 presses Attack 1 (X) now, no longer Attack 3 (A).")
                  .arg(keyDisplayName(KEY_K)));
    EXPECT_EQ(page.config().keys[A], QList<int>{KEY_J});
    EXPECT_EQ(page.config().keys[X], QList<int>{KEY_K});
    // Q is already this button's second key. Putting it in slot 0 replaces W and drops the old
    // entry, so the list is {Q} and not {Q, Q}.
    page.assignKey(UP, 0, 'Q');
    EXPECT_EQ(page.config().keys[UP], QList<int>{'Q'});
    page.removeKey(A, 0);
    EXPECT_TRUE(page.config().keys[A].isEmpty());

    page.restoreDefaultKeys();
    // The quotes in the player-2 name have to be escaped on writing and undone on reading, or the
    // name would come back changed or break the file.
    const ControlsConfig saved = readControlsFile();
    EXPECT_EQ(saved.keys, ControlsConfig().keys);
    EXPECT_EQ(saved.player2, "Pad \"two\"");
    EXPECT_TRUE(page.findChild<QLabel*>("Muted") != nullptr);

    // A change made elsewhere shows at the next showing.
    ControlsConfig elsewhere = readControlsFile();
    // The file is changed behind the page's back. The page works on its own copy, so it has to be
    // hidden and shown again to pick this up.
    elsewhere.keyboard = false;
    ASSERT_TRUE(writeControlsFile(elsewhere));
    page.hide();
    page.show();
    for (QCheckBox* box : page.findChildren<QCheckBox*>()) {
        EXPECT_FALSE(box->isChecked());
    }
    int enabledKeys = 0;
    // The key buttons are told from the page's other buttons by their minimum width of 130, a
    // number to keep in step with the page. With the keyboard switched off none of them may be
    // enabled.
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        enabledKeys += (button->minimumWidth() == 130 && button->isEnabled()) ? 1 : 0;
    }
    EXPECT_EQ(enabledKeys, 0);

    // No pad row presses A: the warning names it.
    page.restoreDefaultButtons();
    // Every row that presses A is moved to the first entry of its list, which is another choice.
    // Setting the index runs the page's handler at once, so the label and the file are up to date
    // when the loop ends.
    for (QComboBox* choice : page.findChildren<QComboBox*>()) {
        if (choice->currentData().toInt() == A) {
            choice->setCurrentIndex(0);
        }
    }
    bool warned = false;
    for (QLabel* label : page.findChildren<QLabel*>("Warning")) {
        warned |= label->text() == "No button of the controller presses Attack 3 (A).";
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(readControlsFile().buttons.count(A), 0);
}

// A key or button another one already has never leaves that one without a word: the key dialog
// says what will happen (a swap, or the key moving) and takes the key only once confirmed; a
// controller button asks before two rows press one button and another none.
TEST_F(GamePagesTest, ControlsSwapOrAskBeforeTakingAKeyOrButton) {
    ControlsConfig config;
    config.keys[A] = {KEY_K};
    config.keys[X] = {KEY_J};
    config.keys[B] = {'L', 'M'};
    ASSERT_TRUE(writeControlsFile(config));
    ControlsPage page;
    page.setGameId("tqb");
    page.show();
    struct Case {
        int button;
        int slot;
        int code;
        const char* text;
        const char* confirm;
    };
    // Slot 0 of X holds J, so taking K can give J back: a swap. Slot 1 is empty and gives nothing
    // back, so A loses its one key. B has L and M and keeps M. J in its own slot and the free Z
    // raise no question, which an empty text stands for.
    const Case cases[] = {
        {X, 0, KEY_K, "K presses Attack 3 (A) now. The two swap: Attack 3 (A) gets J.", "Swap"},
        {X, 1, KEY_K,
         "K presses Attack 3 (A) now. It moves here, and Attack 3 (A) is left "
         "without a key.",
         "Take it"},
        {X, 1, 'L', "L presses Attack 4 (B) now. It moves here; Attack 4 (B) keeps its other key.",
         "Take it"},
        {X, 0, KEY_J, "", ""},
        {X, 0, 'Z', "", ""},
    };
    for (const Case& c : cases) {
        // keyConflict describes and changes nothing: all the cases run against the same
        // configuration, and the swap below still starts from it.
        const KeyConflict conflict = page.keyConflict(c.button, c.slot, c.code);
        EXPECT_EQ(conflict.text, QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(conflict.confirm, QString::fromLatin1(c.confirm)) << c.text;
    }
    // The swap leaves both buttons with a key and says so.
    EXPECT_EQ(page.assignKey(X, 0, KEY_K), "K presses Attack 1 (X) now, J presses Attack 3 (A).");
    EXPECT_EQ(page.config().keys[A], QList<int>{KEY_J});
    EXPECT_EQ(page.config().keys[X], QList<int>{KEY_K});

    // The dialog: the first press says what happens, the same key again takes it; the confirm
    // button does too; another key chooses again.
    KeyDialog dialog("Attack 1 (X)", "K");
    // The dialog knows nothing of the controls. It hands the pressed code to this callback; a
    // conflict with a text keeps it open for a confirmation, an empty one lets the key through.
    dialog.setConflictCheck([&](int code) { return page.keyConflict(X, 0, code); });
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_J);
    EXPECT_TRUE(dialog.isVisible());
    QPushButton* confirm = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        // The button carries the conflict's own confirm word, so it is looked for by that text; a
        // button that does not match leaves the earlier find alone.
        confirm = button->text() == "Swap" ? button : confirm;
    }
    ASSERT_TRUE(confirm && confirm->isVisible());
    bool said = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        said |= label->text().startsWith(
            "J presses Attack 3 (A) now. The two swap: Attack 3 (A) gets K. Press J again (or "
            "Swap) to confirm");
    }
    EXPECT_TRUE(said);
    QTest::keyClick(&dialog, Qt::Key_J);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(dialog.keyCode(), KEY_J);
    KeyDialog clicked("Attack 1 (X)", "K");
    clicked.setConflictCheck([&](int code) { return page.keyConflict(X, 0, code); });
    clicked.show();
    // L belongs to B and raises a question of its own. J is then a new choice and not a
    // confirmation of L, so the dialog has to stay open with a question about J.
    QTest::keyClick(&clicked, Qt::Key_L);
    QTest::keyClick(&clicked, Qt::Key_J);
    EXPECT_TRUE(clicked.isVisible());
    for (QPushButton* button : clicked.findChildren<QPushButton*>()) {
        if (button->text() == "Swap") {
            button->click();
        }
    }
    EXPECT_EQ(clicked.result(), 1);
    EXPECT_EQ(clicked.keyCode(), KEY_J);

    // Controller: the east button asked to press A, which south presses, while nothing else
    // presses B: Swap, Both press it, Cancel.
    page.restoreDefaultButtons();
    const int south = 0;
    const int east = 1;
    QList<QComboBox*> choices = page.findChildren<QComboBox*>();
    // The rows are addressed by position below. That works while each combo box on the page is a
    // controller row in table order; the size check catches a box added for something else.
    ASSERT_EQ(choices.size(), padButtonTable().size());
    // Each row holds the answer and what the south and east buttons press afterwards. On Swap,
    // east takes A and south gets B, which east pressed before.
    const struct {
        const char* answer;
        int south;
        int east;
    } answers[] = {{"Cancel", A, B}, {"Both press it", A, A}, {"Swap", B, A}};
    for (const auto& a : answers) {
        // The answer before has changed the saved buttons, so each round starts again from south
        // on A and east on B.
        page.restoreDefaultButtons();
        QString asked;
        // The answerer has to exist before the index changes: the message box is modal and holds
        // up setCurrentIndex until a button is clicked.
        const ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
            asked = box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == a.answer) {
                    button->click();
                }
            }
        });
        choices[east]->setCurrentIndex(choices[east]->findData(A));
        EXPECT_EQ(asked, "Bottom face button (A / Cross) presses Attack 3 (A) already. Swap the "
                         "two, so that it presses Attack 4 (B) instead? Or let both press Attack "
                         "3 (A), and no button presses Attack 4 (B).")
            << a.answer;
        // File and boxes are both checked. On Cancel the east box has already moved to A and has
        // to be put back to B, or the page would show what was not saved.
        EXPECT_EQ(readControlsFile().buttons.value(south), a.south) << a.answer;
        EXPECT_EQ(readControlsFile().buttons.value(east), a.east) << a.answer;
        EXPECT_EQ(choices[east]->currentData().toInt(), a.east) << a.answer;
        EXPECT_EQ(choices[south]->currentData().toInt(), a.south) << a.answer;
    }
}

// The dialog takes one key: refused keys keep it open with the reason, repeats are ignored,
// Enter is a key, "No key" is 2 and Esc is 0.
TEST_F(GamePagesTest, KeyDialogTakesOneKey) {
    KeyDialog dialog("Jump (D-pad up)", "W");
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_F3);
    EXPECT_TRUE(dialog.isVisible());
    bool refused = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        refused |= label->text().endsWith("is kept for Windows or the game; press another key. "
                                          "Esc cancels.");
    }
    EXPECT_TRUE(refused);
    // The last argument marks an automatic repeat. B would be accepted as a fresh press, so the
    // dialog staying open shows that the repeat flag is what counts.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&dialog, &repeat);
    EXPECT_TRUE(dialog.isVisible());
    // In a QDialog Enter would press the default button; here it has to arrive as an ordinary key,
    // code 13.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(dialog.keyCode(), 13);

    KeyDialog escaped("x", "");
    escaped.show();
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_EQ(escaped.result(), 0);
    KeyDialog none("x", "");
    none.show();
    for (QPushButton* button : none.findChildren<QPushButton*>()) {
        if (button->text() == "No key") {
            button->click();
        }
    }
    // The 2 is distinct from 1 (a key was taken) and 0 (cancelled), so a caller can tell emptying
    // a slot from leaving it as it was.
    EXPECT_EQ(none.result(), 2);
}

// Building the page writes nothing; each control then writes its own key, display keys rewrite
// the display file, and Connect saves the trimmed address and the normalised fingerprint.
TEST_F(GamePagesTest, SettingsPageWritesOnlyWhatChanges) {
    // Both values are set before the page is built. The resolution is not in the page's usual
    // list, so a page that saved what its boxes show while filling them would overwrite it.
    settings::setValue("display/brightness", 200);
    settings::setValue("display/resolution", "1234x567");
    const QByteArray ini = fileBytes(settings::iniPath());
    const QByteArray display = fileBytes(settings::displayFilePath());
    ServerClient client;
    SettingsPage page(&client);
    page.resize(1000, 800);
    page.show();
    // Work queued by the showing gets its turn here, so a late write would still be caught by the
    // comparisons below.
    QApplication::processEvents();
    EXPECT_EQ(fileBytes(settings::iniPath()), ini);
    EXPECT_EQ(fileBytes(settings::displayFilePath()), display);
    EXPECT_EQ(settings::value("display/brightness").toInt(), 200);

    QComboBox* vsync = nullptr;
    QComboBox* resolution = nullptr;
    for (QComboBox* box : page.findChildren<QComboBox*>()) {
        if (box->findData("adaptive") >= 0) {
            vsync = box;
        }
        if (box->findData("desktop") >= 0) {
            resolution = box;
        }
    }
    ASSERT_TRUE(vsync && resolution);
    EXPECT_EQ(resolution->currentData().toString(), "1234x567");
    // A saved resolution the list does not know is added as the last entry, so it stays selected
    // and is not lost.
    EXPECT_EQ(resolution->currentIndex(), resolution->count() - 1);
    // One box drives two settings: adaptive turns on both adaptive sync and vsync, and off clears
    // both.
    vsync->setCurrentIndex(vsync->findData("adaptive"));
    EXPECT_TRUE(settings::adaptiveSync());
    EXPECT_TRUE(settings::vsync());
    vsync->setCurrentIndex(vsync->findData("off"));
    EXPECT_FALSE(settings::adaptiveSync());
    EXPECT_FALSE(settings::vsync());
    EXPECT_NE(fileBytes(settings::displayFilePath()), display);
    EXPECT_TRUE(fileBytes(settings::iniPath()).contains("vsync=false"));

    QLineEdit* address = nullptr;
    QLineEdit* fingerprint = nullptr;
    for (QLineEdit* field : page.findChildren<QLineEdit*>()) {
        if (field->placeholderText() == "host:7777") {
            address = field;
        } else if (field->placeholderText().startsWith("SHA-256")) {
            fingerprint = field;
        }
    }
    ASSERT_TRUE(address && fingerprint);
    QSignalSpy reconnect(&page, &SettingsPage::reconnectRequested);
    address->setText("  example.org:7777 ");
    // 32 times "AB:" less the last colon is a fingerprint of 32 pairs, 95 characters. Saving it
    // drops the colons and lowers the case, which leaves 64 digits.
    fingerprint->setText(QString("AB:").repeated(32).chopped(1));
    page.applyServer();
    EXPECT_EQ(reconnect.count(), 1);
    EXPECT_EQ(settings::serverAddress(), "example.org:7777");
    EXPECT_EQ(settings::serverFingerprint(), QString("ab").repeated(32));

    QCheckBox* hide = nullptr;
    QCheckBox* always = nullptr;
    for (QCheckBox* box : page.findChildren<QCheckBox*>()) {
        if (box->text() == "Hide my IP address from opponents") {
            hide = box;
        } else if (box->text() == "Even when the ping through the server is high") {
            always = box;
        }
    }
    ASSERT_TRUE(hide && always);
    // The second option refines the first and can be ticked only while the address is hidden.
    EXPECT_FALSE(always->isEnabled());
    hide->setChecked(true);
    EXPECT_TRUE(always->isEnabled());
    EXPECT_TRUE(settings::hideIp());
    // An empty status stands for UPnP being off, and the label says so in words.
    page.setUpnpStatus(QString());
    bool router = false;
    for (QLabel* label : page.findChildren<QLabel*>()) {
        router |= label->text() == "not asked (UPnP is off)";
    }
    EXPECT_TRUE(router);
}
