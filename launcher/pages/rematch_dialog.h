#pragma once

// Between two games of a casual series: the score and the choice of a rematch or leaving.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

class RematchDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RematchDialog)

public:
    explicit RematchDialog(QWidget* parent = nullptr);
    ~RematchDialog() override;

    void setCard(const QString& title, const QString& score, const QString& info, bool canChoose);

signals:
    // "rematch" or "leave".
    void chose(const QString& choice);

private:
    QLabel* m_title;
    QLabel* m_score;
    QLabel* m_info;
    QPushButton* m_rematch;
};
