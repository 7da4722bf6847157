/*
 * Builds the form for a new lobby and turns its widgets into plain values. The constructor fills
 * the widgets from the game's modes and ends in updateForMode, which runs again whenever the mode
 * changes and hides the fields the mode has no use for. Visibility is the state the methods share:
 * create() and several getters check it, so a hidden field's leftover value does not count. They
 * ask isVisibleTo(this), relative to the dialog, and so still answer correctly after exec has
 * closed it.
 */
#include "launcher/pages/lobby_create_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/settings.h"
#include "launcher/core/ui_kit.h"
#include "launcher/core/widget_helpers.h"

namespace {

const QString KOTH_KEY = QStringLiteral("rodado/koth");

} // namespace

// The modes are copied into m_modes, so updateForMode does not depend on `game` staying alive.
CreateLobbyDialog::CreateLobbyDialog(const GameInfo& game, const QString& defaultName,
                                     bool kingOfTheHillAvailable, QWidget* parent)
    : QDialog(parent), m_modes(game.rodadoModes()) {
    setWindowTitle(tr("Create lobby"));
    setMinimumWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 18);
    auto* title = makeLabel(tr("NEW LOBBY"), "PageTitle");
    setLetterSpacing(title, 3);
    column->addWidget(title);
    column->addWidget(makeLabel(game.title, "Muted"));

    m_form = new QFormLayout;
    m_name = new QLineEdit(defaultName);
    m_name->setMaxLength(32);
    m_form->addRow(tr("Name"), m_name);
    m_mode = new QComboBox;
    for (const GameMode& mode : m_modes) {
        // The id travels as item data behind the shown name; modeId() reads it back from there.
        m_mode->addItem(mode.name, mode.id);
    }
    m_form->addRow(tr("Mode"), m_mode);
    m_password = new QLineEdit;
    m_password->setMaxLength(64);
    m_password->setPlaceholderText(tr("optional"));
    m_form->addRow(tr("Password"), m_password);
    m_rounds = new QComboBox;
    for (int rounds : {1, 3, 5}) {
        m_rounds->addItem(tr("Best of %1").arg(rounds), rounds);
    }
    // Selects by value, not by position: 3 sits at index 1 of {1, 3, 5}.
    m_rounds->setCurrentIndex(m_rounds->findData(3));
    m_roundsLabel = new QLabel(tr("Rounds"));
    m_form->addRow(m_roundsLabel, m_rounds);
    m_deathTraps = new QCheckBox(tr("Death traps"));
    m_deathTraps->setChecked(settings::deathTraps());
    m_deathTraps->setToolTip(
        tr("Arenas whose death traps kill on the spot, in this lobby's matches."));
    m_form->addRow(m_deathTraps);
    m_koth = new QCheckBox(tr("King of the Hill"));
    m_koth->setEnabled(kingOfTheHillAvailable);
    // Without server support the box is off and disabled whatever was saved. The saved choice
    // survives that, since create() skips a disabled box.
    m_koth->setChecked(kingOfTheHillAvailable && settings::value(KOTH_KEY, false).toBool());
    QString kothTip =
        tr("The winner stays on as the king, player 1 in the next match; the loser goes to the "
           "back of the line and the next in line plays the king. Everyone else watches, and "
           "after each match they rate the winner from 1 to 10: Respect Points, shown on the "
           "leaderboard.");
    if (!kingOfTheHillAvailable) {
        kothTip += tr("\nThis server has no King of the Hill lobbies yet.");
    }
    m_koth->setToolTip(kothTip);
    m_form->addRow(m_koth);
    column->addLayout(m_form);

    m_practiceNote = makeLabel(tr("Rodado Practice: share the lobby's code with one friend. No "
                                  "timer, health refills, nobody is knocked out; BACK in the "
                                  "game goes back to character select."),
                               "Muted");
    m_practiceNote->setWordWrap(true);
    column->addWidget(m_practiceNote);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"));
    auto* create = new QPushButton(tr("Create"));
    create->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, &CreateLobbyDialog::create);
    // Connected only after the combo box is filled: adding the first item already changes the
    // current index, at a time when the widgets updateForMode touches did not exist yet. The call
    // at the end of the constructor makes up for that missed signal.
    connect(m_mode, &QComboBox::currentIndexChanged, this, &CreateLobbyDialog::updateForMode);
    useDarkTitleBar(this);
    updateForMode();
}

CreateLobbyDialog::~CreateLobbyDialog() = default;

// A lobby-only mode shows just the practice note besides name, mode and password. If no mode
// matches, for instance with an empty list, both flags stay false: rounds and King of the Hill
// show, death traps do not.
void CreateLobbyDialog::updateForMode() {
    const QString id = modeId();
    bool lobbyOnly = false;
    bool traps = false;
    for (const GameMode& mode : m_modes) {
        if (mode.id == id) { // the last of equal ids counts
            lobbyOnly = mode.lobbyOnly;
            traps = mode.deathTraps;
        }
    }
    m_deathTraps->setVisible(traps && !lobbyOnly);
    m_rounds->setVisible(!lobbyOnly);
    m_roundsLabel->setVisible(!lobbyOnly);
    m_practiceNote->setVisible(lobbyOnly);
    m_koth->setVisible(!lobbyOnly);
}

void CreateLobbyDialog::create() {
    // Saved only if the player could really choose; otherwise a practice lobby or a server without
    // the feature would overwrite the remembered choice.
    if (m_koth->isVisibleTo(this) && m_koth->isEnabled()) {
        settings::setValue(KOTH_KEY, m_koth->isChecked());
    }
    accept();
}

QString CreateLobbyDialog::name() const {
    return m_name->text().trimmed();
}

QString CreateLobbyDialog::modeId() const {
    return m_mode->currentData().toString();
}

QString CreateLobbyDialog::password() const {
    // Not trimmed, unlike the name: blanks count as part of a password.
    return m_password->text();
}

int CreateLobbyDialog::rounds() const {
    return !m_rounds->isVisibleTo(this) ? 1 : m_rounds->currentData().toInt();
}

bool CreateLobbyDialog::deathTraps() const {
    return !m_deathTraps->isVisibleTo(this) || m_deathTraps->isChecked();
}

bool CreateLobbyDialog::kingOfTheHill() const {
    // A tick set before switching to a lobby-only mode stays in the hidden box, so the tick alone
    // is not enough.
    return m_koth->isVisibleTo(this) && m_koth->isEnabled() && m_koth->isChecked();
}
