/*
 * Lets the player choose which keys and controller buttons press each Xbox button, and saves a
 * change as soon as it is made. m_config is the page's working copy: handlers change it, save
 * writes all of it to the controls file, and refresh redraws the widgets from it with their
 * signals blocked. Both groups must be built before refreshLabels and refresh run, since these go
 * through the widget arrays. A key change asks KeyDialog, which shows the conflict found by
 * keyConflict; assignKey then carries out the swap or move that keyHolder worked out.
 */
#include "launcher/games/controls_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/ui_kit.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/games/key_dialog.h"
#include "launcher/games/key_names.h"

namespace {

// Stored in ControlsConfig::buttons and as the data of the "Nothing" item, so it has to stay the
// -1 that the controls file code uses.
constexpr int NOTHING = -1;
// The text of a key slot that is empty.
const QString NO_KEY = QStringLiteral("\u2014");

QString tr(const char* text) {
    return QCoreApplication::translate("ControlsPage", text);
}

// What each Xbox button does in the games, by index; empty: nothing of its own.
QString buttonFunction(int button, const QString& gameId) {
    // The cases are indexes of xboxButtonNames. The attack numbers do not follow them: X (6) and Y
    // (7) are attacks 1 and 2, A (4) and B (5) are 3 and 4.
    switch (button) {
    case 0:
        return tr("Jump");
    case 1:
        return tr("Crouch");
    case 4:
        return tr("Attack 3");
    case 5:
        return tr("Attack 4");
    case 6:
        return tr("Attack 1");
    case 7:
        return tr("Attack 2");
    case 8:
        return gameId == QLatin1String("tqko") ? tr("Throw / special") : tr("Throw");
    case 10:
        return tr("Stance change");
    case 11:
        return tr("Block");
    case 12:
        return tr("Pause");
    default:
        return QString();
    }
}

} // namespace

// Holds each index from 0 to 15 exactly once. This must stay so: buildKeyboardGroup creates its
// widgets by going through this list, and refresh then uses the widgets of all 16 indexes. The
// attacks come in the order 1 to 4, as X, Y, A, B.
const std::array<int, XBOX_BUTTONS>& xboxDisplayOrder() {
    static const std::array<int, XBOX_BUTTONS> order = {0,  1,  2, 3, 6,  7,  4,  5,
                                                        11, 10, 8, 9, 12, 13, 14, 15};
    return order;
}

// Puts the function first when there is one: 6 gives "Attack 1 (X)", 9 gives just "White button".
// An index out of range, NOTHING included, gives an empty string.
QString xboxButtonLabel(int button, const QString& gameId) {
    if (button < 0 || button >= XBOX_BUTTONS) {
        return QString();
    }
    const QString name = xboxButtonLabels().value(button);
    const QString function = buttonFunction(button, gameId);
    return function.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(function, name);
}

ControlsPage::ControlsPage(QWidget* parent) : Page(parent) {
    QVBoxLayout* column = makeScrolledColumn(this);
    column->addWidget(makePageHeader(
        tr("Controls"),
        tr("For all three games, on this PC: they only change what your own keys and buttons "
           "press, so they work the same in online matches. A game that is running picks up a "
           "change within a second.")));
    auto* halves = new QHBoxLayout;
    halves->setSpacing(16);
    halves->addWidget(buildKeyboardGroup(), 1);
    halves->addWidget(buildControllerGroup(), 1);
    column->addLayout(halves);
    QLabel* note = makeLabel(
        tr("What a button does is the game's default layout, as on the Xbox: X, Y, A and B are "
           "attacks 1 to 4, the right trigger blocks, the left trigger changes stance, Black "
           "throws. Each game's own controller options can move them: Kestrin Ovar and Brevane "
           "keep yours online; Ulmora plays online matches with its default layout, so change "
           "what your buttons press here instead."),
        "Muted");
    note->setWordWrap(true);
    column->addWidget(note);
    m_status = makeLabel(QString(), "Muted");
    m_status->setWordWrap(true);
    // The status shows paths and error texts; as rich text, a "<" or "&" in them could be taken
    // for markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_status);
    column->addStretch(1);

    // The file is read once the widgets exist. refreshLabels comes first because it gives the
    // choices their texts, which the groups leave empty.
    m_config = readControlsFile();
    refreshLabels();
    refresh();
}

ControlsPage::~ControlsPage() = default;

QWidget* ControlsPage::buildKeyboardGroup() {
    auto* group = new QGroupBox(tr("KEYBOARD"));
    auto* layout = new QVBoxLayout(group);
    m_keyboard = new QCheckBox(
        tr("Play with the keyboard as player 1 (while the game's window is in front)"));
    layout->addWidget(m_keyboard);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->addWidget(makeLabel(tr("In the game (Xbox button)"), "Muted"), 0, 0);
    grid->addWidget(makeLabel(tr("Key"), "Muted"), 0, 1);
    grid->addWidget(makeLabel(tr("Second key"), "Muted"), 0, 2);
    int row = 1;
    for (const int button : xboxDisplayOrder()) {
        // Stored by Xbox index although placed in display order, so the other methods can find a
        // widget without knowing its row.
        m_buttonLabels[button] = makeLabel(QString());
        grid->addWidget(m_buttonLabels[button], row, 0);
        for (int slot = 0; slot < MAX_KEYS_PER_BUTTON; ++slot) {
            auto* key = new QPushButton;
            key->setMinimumWidth(130);
            key->setCursor(Qt::PointingHandCursor);
            m_keyButtons[button][slot] = key;
            grid->addWidget(key, row, 1 + slot);
            connect(key, &QPushButton::clicked, this,
                    [this, button, slot] { changeKey(button, slot); });
        }
        ++row;
    }
    layout->addLayout(grid);
    QLabel* note = makeLabel(tr("Click a key to change it. A key does one thing: giving it to "
                                "another button swaps the two buttons' keys (or takes it, when "
                                "the slot had none), once you confirm."),
                             "Muted");
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* defaults = new QPushButton(tr("Default keys"));
    layout->addWidget(defaults, 0, Qt::AlignLeft);
    // Fires for the player's clicks, not for refresh, which blocks the signal. The refresh after
    // saving enables or disables the key buttons to match.
    connect(m_keyboard, &QCheckBox::toggled, this, [this](bool on) {
        m_config.keyboard = on;
        if (save()) {
            refresh();
        }
    });
    connect(defaults, &QPushButton::clicked, this, &ControlsPage::restoreDefaultKeys);
    return group;
}

QWidget* ControlsPage::buildControllerGroup() {
    auto* group = new QGroupBox(tr("CONTROLLER"));
    auto* layout = new QVBoxLayout(group);
    QLabel* note = makeLabel(tr("What each button of your controller presses, for every "
                                "controller plugged in: Xbox, PlayStation and Switch controllers, "
                                "their buttons named by where they sit."),
                             "Muted");
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->addWidget(makeLabel(tr("Your controller"), "Muted"), 0, 0);
    grid->addWidget(makeLabel(tr("Presses"), "Muted"), 0, 1);
    const QList<PadButtonRow>& rows = padButtonTable();
    for (int i = 0; i < rows.size(); ++i) {
        QLabel* description = makeLabel(rows[i].description);
        description->setToolTip(rows[i].examples);
        auto* choice = new QComboBox;
        choice->setMinimumWidth(170);
        choice->setToolTip(rows[i].examples);
        // Has to stay the first item: refreshLabels starts renaming at item 1, and refresh falls
        // back to item 0.
        choice->addItem(tr("Nothing"), NOTHING);
        for (const int button : xboxDisplayOrder()) {
            // The text stays empty here because it depends on the selected game; refreshLabels
            // fills it in. The button's index is kept as item data, so the item's place in the
            // list does not matter.
            choice->addItem(QString(), button);
        }
        grid->addWidget(description, i + 1, 0);
        grid->addWidget(choice, i + 1, 1);
        m_padChoices.append(choice);
        // Connected after the items are added: the first addItem moves the current index from -1
        // to 0, which would otherwise run this handler and save while the page is still being
        // built.
        connect(choice, &QComboBox::currentIndexChanged, this, [this, i, choice] {
            // confirmPadChoice writes to buttons[row], so the entry must exist before the call.
            while (m_config.buttons.size() <= i) {
                m_config.buttons.append(NOTHING);
            }
            if (!confirmPadChoice(i, choice->currentData().toInt())) {
                // After a cancelled question the box still shows the new choice; refresh sets it
                // back to what m_config holds.
                refresh();
                return;
            }
            if (save()) {
                refresh();
            }
        });
    }
    layout->addLayout(grid);
    m_padWarning = makeLabel(QString(), "Warning");
    m_padWarning->setWordWrap(true);
    layout->addWidget(m_padWarning);
    auto* defaults = new QPushButton(tr("Default buttons"));
    layout->addWidget(defaults, 0, Qt::AlignLeft);
    connect(defaults, &QPushButton::clicked, this, &ControlsPage::restoreDefaultButtons);
    return group;
}

// The assignments are shared by all games, so nothing is read or saved here. The labels, tooltips
// and the warning change, as when button 8 reads "Throw / special" for one game and "Throw" for
// the others.
void ControlsPage::setGameId(const QString& id) {
    m_gameId = id;
    refreshLabels();
    refresh();
}

// Reads the file again each time the page appears, so changes made outside it are shown and not
// overwritten by the next save. The status line goes back to the file's path.
void ControlsPage::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    m_config = readControlsFile();
    refresh();
    showStatus(tr("Kept in %1").arg(QDir::toNativeSeparators(controlsFilePath())), false);
}

void ControlsPage::refreshLabels() {
    for (int button = 0; button < XBOX_BUTTONS; ++button) {
        const QString label = xboxButtonLabel(button, m_gameId);
        m_buttonLabels[button]->setText(label);
        for (QPushButton* key : m_keyButtons[button]) {
            key->setToolTip(tr("Click, then press the key for %1").arg(label));
        }
    }
    for (QComboBox* choice : m_padChoices) {
        // Keeps the text changes from reaching the handler that asks and saves.
        const QSignalBlocker blocker(choice);
        // Item 0 is "Nothing" and keeps its text; its data is no Xbox button and would give an
        // empty label.
        for (int i = 1; i < choice->count(); ++i) {
            choice->setItemText(i, xboxButtonLabel(choice->itemData(i).toInt(), m_gameId));
        }
    }
}

// Changes widgets only, never m_config or the file, so it can be called after a success, a failure
// or a cancelled question alike.
void ControlsPage::refresh() {
    {
        // Without the blocker, setChecked would emit toggled, and showing the page would write the
        // file.
        const QSignalBlocker blocker(m_keyboard);
        m_keyboard->setChecked(m_config.keyboard);
    }
    for (int button = 0; button < XBOX_BUTTONS; ++button) {
        const QList<int>& keys = m_config.keys[button];
        for (int slot = 0; slot < MAX_KEYS_PER_BUTTON; ++slot) {
            QPushButton* key = m_keyButtons[button][slot];
            key->setText(slot < keys.size() ? keyDisplayName(keys[slot]) : NO_KEY);
            // The second slot opens once the button has a key, so the list fills from the front.
            // With one key, slot 0 shows it and slot 1 shows the dash but can be clicked; with
            // none, slot 0 alone can be. Turning the keyboard off disables them all.
            key->setEnabled(m_config.keyboard && (slot == 0 || !keys.isEmpty()));
        }
    }
    // Marks the Xbox buttons that at least one pad row presses; those left unmarked are named in
    // the warning below the choices.
    QList<bool> pressed(XBOX_BUTTONS, false);
    for (int i = 0; i < m_padChoices.size(); ++i) {
        const int value = m_config.buttons.value(i, NOTHING);
        QComboBox* choice = m_padChoices[i];
        const QSignalBlocker blocker(choice);
        const int index = choice->findData(value);
        // A value that no item carries is shown as "Nothing".
        choice->setCurrentIndex(index >= 0 ? index : 0);
        if (value >= 0 && value < XBOX_BUTTONS) {
            pressed[value] = true;
        }
    }
    QStringList missing;
    for (const int button : xboxDisplayOrder()) {
        if (!pressed[button]) {
            missing.append(xboxButtonLabel(button, m_gameId));
        }
    }
    m_padWarning->setText(missing.isEmpty() ? QString()
                                            : tr("No button of the controller presses %1.")
                                                  .arg(missing.join(QStringLiteral(", "))));
    m_padWarning->setVisible(!missing.isEmpty());
}

// Sets the row to the new button, and asks first when that would double one button and leave
// another without a presser. With the default buttons, moving the bottom face button from A (4) to
// B (5) asks, because the right face button has 5 and no other row has 4. Swapping gives the two
// rows 5 and 4. False means the player cancelled and m_config is unchanged.
bool ControlsPage::confirmPadChoice(int row, int button) {
    const int old = m_config.buttons.value(row, NOTHING);
    int other = -1;
    // If the row pressed nothing before, no Xbox button can lose its last presser, so there is
    // nothing to ask.
    bool oldPressedElsewhere = old < 0;
    for (int i = 0; i < m_config.buttons.size(); ++i) {
        if (i == row) {
            continue;
        }
        const int value = m_config.buttons[i];
        // The first other row with the same button is the one offered for the swap. Choosing
        // "Nothing" never counts as a clash.
        if (value == button && button >= 0 && other < 0) {
            other = i;
        }
        oldPressedElsewhere |= value == old;
    }
    // Nobody else presses the new button, or the old one is still pressed by another row: the
    // change takes nothing away and is made without a question.
    if (other < 0 || oldPressedElsewhere) {
        m_config.buttons[row] = button;
        return true;
    }
    const QList<PadButtonRow>& rows = padButtonTable();
    const QString label = xboxButtonLabel(button, m_gameId);
    const QString oldLabel = xboxButtonLabel(old, m_gameId);
    QMessageBox box(QMessageBox::Question, tr("Controller button"),
                    tr("%1 presses %2 already. Swap the two, so that it presses %3 instead? Or "
                       "let both press %2, and no button presses %3.")
                        .arg(rows.value(other).description, label, oldLabel),
                    QMessageBox::NoButton, this);
    QPushButton* swap = box.addButton(tr("Swap"), QMessageBox::AcceptRole);
    QPushButton* both = box.addButton(tr("Both press it"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(swap);
    useDarkTitleBar(&box);
    box.exec();
    if (box.clickedButton() == swap) {
        m_config.buttons[other] = old;
    } else if (box.clickedButton() != both) {
        // Cancel or closing the box ends here, before anything is written to m_config.
        return false;
    }
    // Reached for both answers. After "Both press it" the other row keeps its button, so the old
    // one ends up in the warning of refresh.
    m_config.buttons[row] = button;
    return true;
}

// Writes the whole configuration, not just the part that changed. On failure it shows the error
// and refreshes by itself, so callers refresh and report only after true; a message set after
// false would cover the error.
bool ControlsPage::save() {
    QString error;
    if (!writeControlsFile(m_config, &error)) {
        showStatus(error, true);
        refresh();
        return false;
    }
    return true;
}

void ControlsPage::showStatus(const QString& text, bool warning) {
    m_status->setObjectName(warning ? QStringLiteral("Warning") : QStringLiteral("Muted"));
    // A style sheet rule chosen by object name is not applied again when the name changes.
    // Unpolish and polish make the style look it up anew; without them the old colour would stay.
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    m_status->setText(text);
}

QString ControlsPage::removeKey(int button, int slot) {
    QList<int>& keys = m_config.keys[button];
    // Removing the first of two keys moves the second into slot 0. An empty slot has nothing to
    // remove, and removeAt needs a valid index.
    if (slot < keys.size()) {
        keys.removeAt(slot);
    }
    return tr("%1 has one key less.").arg(xboxButtonLabel(button, m_gameId));
}

// Finds the first other button that has the key and works out what it would get in return, without
// changing anything. Returns -1 when the key is free; swapped is 0 when there is nothing to give
// back. With the default keys, putting S into the second slot of D-pad up finds D-pad down and
// sets swapped to W.
int ControlsPage::keyHolder(int button, int slot, int code, int* swapped) const {
    *swapped = 0;
    for (int other = 0; other < XBOX_BUTTONS; ++other) {
        if (other == button || !m_config.keys[other].contains(code)) {
            continue;
        }
        const QList<int>& keys = m_config.keys[button];
        // A slot past the end means the key will be appended. Attack 3 with just K and slot 1
        // gives at 1, which is the list's size, so mine is 0 and the key is taken without a swap.
        const int at = std::min<int>(slot, static_cast<int>(keys.size()));
        const int mine = at < keys.size() ? keys[at] : 0;
        // Gives no key back when the other button has it already, since the swap would list that
        // key twice there.
        if (mine != code && !m_config.keys[other].contains(mine)) {
            *swapped = mine;
        }
        return other;
    }
    return -1;
}

// Text and button caption for the dialog, worked out before anything changes; an empty result
// means there is no conflict. It uses keyHolder just as assignKey does, so what the player
// confirms is what then happens.
KeyConflict ControlsPage::keyConflict(int button, int slot, int code) const {
    int swapped = 0;
    const int other = keyHolder(button, slot, code, &swapped);
    if (other < 0) {
        return {};
    }
    const QString label = xboxButtonLabel(other, m_gameId);
    const QString start = tr("%1 presses %2 now.").arg(keyDisplayName(code), label);
    if (swapped != 0) {
        return {start + QLatin1Char(' ') +
                    tr("The two swap: %1 gets %2.").arg(label, keyDisplayName(swapped)),
                tr("Swap")};
    }
    // The size still includes the key about to leave, so 2 means that one stays.
    return {start + QLatin1Char(' ') +
                (m_config.keys[other].size() > 1
                     ? tr("It moves here; %1 keeps its other key.").arg(label)
                     : tr("It moves here, and %1 is left without a key.").arg(label)),
            tr("Take it")};
}

// Gives the key to the button and takes it away from all others, then returns the sentence for the
// status line. It changes m_config alone; changeKey saves.
QString ControlsPage::assignKey(int button, int slot, int code) {
    int swapped = 0;
    // Has to run before the lists change, because it reads the key that is about to be overwritten
    // in this slot.
    const int holder = keyHolder(button, slot, code, &swapped);
    QString lostBy;
    for (int other = 0; other < XBOX_BUTTONS; ++other) {
        if (other == button) {
            continue;
        }
        QList<int>& keys = m_config.keys[other];
        // The replaced key keeps its place in the holder's list: D-pad down with its down arrow
        // and S becomes down arrow and W. If the file listed the key under further buttons, those
        // simply lose it.
        if (other == holder && swapped != 0) {
            keys.replace(static_cast<int>(keys.indexOf(code)), swapped);
        } else if (keys.removeAll(code) > 0) {
            lostBy = xboxButtonLabel(other, m_gameId);
        }
    }
    QList<int>& keys = m_config.keys[button];
    const int at = std::min<int>(slot, static_cast<int>(keys.size()));
    if (at < keys.size()) {
        keys[at] = code;
    } else {
        keys.append(code);
    }
    // Removes the same key from the button's other slot. D-pad up with up arrow and W, given W in
    // slot 0, is W twice for a moment and ends as W alone. Going backwards keeps the remaining
    // indexes valid after a removal.
    for (int i = static_cast<int>(keys.size()) - 1; i >= 0; --i) {
        if (i != at && keys[i] == code) {
            keys.removeAt(i);
        }
    }
    const QString label = xboxButtonLabel(button, m_gameId);
    if (swapped != 0) {
        return tr("%1 presses %2 now, %3 presses %4.")
            .arg(keyDisplayName(code), label, keyDisplayName(swapped),
                 xboxButtonLabel(holder, m_gameId));
    }
    return lostBy.isEmpty()
               ? tr("%1 presses %2.").arg(keyDisplayName(code), label)
               : tr("%1 presses %2 now, no longer %3.").arg(keyDisplayName(code), label, lostBy);
}

// Runs the dialog for one slot. Result 2 empties the slot, 1 assigns the chosen key, and anything
// else leaves the configuration and the file as they are.
void ControlsPage::changeKey(int button, int slot) {
    const QList<int>& keys = m_config.keys[button];
    const QString current = slot < keys.size() ? keyDisplayName(keys[slot]) : QString();
    KeyDialog dialog(xboxButtonLabel(button, m_gameId), current, this);
    // The check captures the page, and the dialog is a local object that ends with this call, so
    // the callback cannot outlive what it uses.
    dialog.setConflictCheck(
        [this, button, slot](int code) { return keyConflict(button, slot, code); });
    useDarkTitleBar(&dialog);
    const int result = dialog.exec();
    QString message;
    if (result == 2) {
        message = removeKey(button, slot);
    } else if (result == 1) {
        message = assignKey(button, slot, dialog.keyCode());
    } else {
        return;
    }
    if (save()) {
        refresh();
        showStatus(message, false);
    }
}

// Takes the keys from a freshly built ControlsConfig, so the defaults live in one place. It also
// turns the keyboard on, but leaves the controller's buttons and player 2's controller as they
// are.
void ControlsPage::restoreDefaultKeys() {
    m_config.keys = ControlsConfig().keys;
    m_config.keyboard = true;
    if (save()) {
        refresh();
        showStatus(tr("The keyboard has its default keys again."), false);
    }
}

// Replaces the whole list, one entry per pad row; the keyboard's settings and player 2's
// controller stay as they are.
void ControlsPage::restoreDefaultButtons() {
    m_config.buttons = ControlsConfig().buttons;
    if (save()) {
        refresh();
        showStatus(tr("The controller has its default buttons again."), false);
    }
}
