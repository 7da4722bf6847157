#pragma once

// The Controls page: the keyboard keys and controller buttons of every game, and the labels
// of the Xbox buttons.

#include <QList>
#include <QString>

#include <array>

#include "launcher/core/page.h"
#include "launcher/games/controls_file.h"
#include "launcher/games/key_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;

// The Xbox buttons in the order the page lists them.
const std::array<int, XBOX_BUTTONS>& xboxDisplayOrder();
// "Jump (D-pad up)": what the button does in the game, then its name; empty out of range.
QString xboxButtonLabel(int button, const QString& gameId);

// The keys and controller buttons of all three games, saved whole to the controls file after
// every change and read again whenever the page is shown.
class ControlsPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlsPage)

public:
    explicit ControlsPage(QWidget* parent = nullptr);
    ~ControlsPage() override;

    void setGameId(const QString& id) override;
    void refreshLabels();
    void refresh();
    void changeKey(int button, int slot);
    // The rule "a key does one thing", as changeKey applies a taken key; returns the status text.
    // A key another button has is swapped with the key this slot had, or taken when it had none.
    QString assignKey(int button, int slot, int code);
    // What assignKey would do to another button, for the key dialog to say before it happens.
    KeyConflict keyConflict(int button, int slot, int code) const;
    QString removeKey(int button, int slot);
    void restoreDefaultKeys();
    void restoreDefaultButtons();
    void showStatus(const QString& text, bool warning);
    const ControlsConfig& config() const { return m_config; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildKeyboardGroup();
    QWidget* buildControllerGroup();
    // Writes the whole record; false (and the warning shown) when that failed.
    bool save();
    // The other button that has `code`, and the key of this slot it would get in a swap (0: none,
    // it loses the key instead); -1 when no other button has it.
    int keyHolder(int button, int slot, int code, int* swapped) const;
    // A controller row asked to press `button`: asks first when that would leave the row's old
    // button pressed by nothing while another row presses `button` already. False: leave it.
    bool confirmPadChoice(int row, int button);

    ControlsConfig m_config;
    QCheckBox* m_keyboard = nullptr;
    std::array<QLabel*, XBOX_BUTTONS> m_buttonLabels{};
    std::array<std::array<QPushButton*, MAX_KEYS_PER_BUTTON>, XBOX_BUTTONS> m_keyButtons{};
    QList<QComboBox*> m_padChoices;
    QLabel* m_padWarning = nullptr;
    QLabel* m_status = nullptr;
};
