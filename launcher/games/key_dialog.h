#pragma once

// Takes one key press for a button: exec() gives 1 with keyCode() set, 2 for "No key", 0 when
// cancelled. Keys the games or the system keep are refused and the dialog stays open.

#include <QDialog>
#include <QString>

class QLabel;

class KeyDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyDialog)

public:
    KeyDialog(const QString& label, const QString& currentKey, QWidget* parent = nullptr);
    ~KeyDialog() override;

    int keyCode() const { return m_code; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int m_code = 0;
    QLabel* m_hint;
};
