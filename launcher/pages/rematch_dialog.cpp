/*
 * Shows the state of a series in a dialog and reports which of two buttons was pressed. It decides
 * nothing itself: setCard brings in finished texts, and a click goes out as the chose signal with
 * "rematch" or "leave".
 */
#include "launcher/pages/rematch_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"

// The labels start empty, so setCard has to be called before the dialog has anything to say.
RematchDialog::RematchDialog(QWidget* parent) : QDialog(parent) {
    QVBoxLayout* column = makeCardDialog(this, tr("Rematch?"), 480);
    m_title = makeLabel(QString(), "CardTitle");
    m_score = makeLabel(QString(), "Big");
    m_info = makeLabel(QString(), "Muted");
    m_info->setWordWrap(true);
    // The card carries the opponent's name: plain text only.
    for (QLabel* label : {m_title, m_score, m_info}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    auto* row = new QHBoxLayout;
    m_rematch = new QPushButton(tr("REMATCH"));
    m_rematch->setObjectName(QStringLiteral("Primary"));
    m_rematch->setProperty("compact", true);
    m_rematch->setMinimumHeight(40);
    // As the default button with the focus set below, it answers Enter and Space while it is
    // enabled.
    m_rematch->setDefault(true);
    m_rematch->setToolTip(tr("Fight again: you both go back to character select and pick (when "
                             "you both choose it)"));
    auto* leave = new QPushButton(tr("LEAVE"));
    leave->setMinimumHeight(40);
    row->addWidget(m_rematch, 1);
    row->addWidget(leave, 1);
    column->addLayout(row);
    m_rematch->setFocus();
    // The handlers only emit; neither closes the dialog, so whoever receives chose has to do that.
    connect(m_rematch, &QPushButton::clicked, this,
            [this] { emit chose(QStringLiteral("rematch")); });
    connect(leave, &QPushButton::clicked, this, [this] { emit chose(QStringLiteral("leave")); });
}

RematchDialog::~RematchDialog() = default;

// Can be called repeatedly, for example for a countdown, since it only replaces texts. canChoose
// governs the rematch button alone; leaving stays possible throughout.
void RematchDialog::setCard(const QString& title, const QString& score, const QString& info,
                            bool canChoose) {
    m_title->setText(title);
    m_score->setText(score);
    m_info->setText(info);
    m_rematch->setEnabled(canChoose);
}
