#pragma once

// Takes one key press for a button: exec() gives 1 with keyCode() set, 2 for "No key", 0 when
// cancelled. Keys the games or the system keep are refused and the dialog stays open. A key that
// would change another button is taken only once the player confirms what the dialog says.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

// What taking a key would do to another button: the sentence shown and the confirm button's
// text. An empty sentence: no other button changes.
struct KeyConflict {
    QString text;
    QString confirm;
};

class KeyDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyDialog)

public:
    KeyDialog(const QString& label, const QString& currentKey, QWidget* parent = nullptr);
    ~KeyDialog() override;

    int keyCode() const { return m_code; }
    void setConflictCheck(std::function<KeyConflict(int code)> check) {
        m_check = std::move(check);
    }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void take(int code);

    int m_code = 0;
    int m_pending = 0; // a key waiting for the confirm
    std::function<KeyConflict(int)> m_check;
    QLabel* m_hint;
    QPushButton* m_confirm;
};
