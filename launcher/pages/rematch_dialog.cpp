#include "launcher/pages/rematch_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"

RematchDialog::RematchDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Rematch"));
    auto* column = new QVBoxLayout(this);
    m_title = makeLabel(QString(), "CardTitle");
    m_score = makeLabel(QString(), "Big");
    m_info = makeLabel(QString(), "Muted");
    for (QLabel* label : {m_title, m_score, m_info}) {
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    auto* row = new QHBoxLayout;
    m_rematch = new QPushButton(tr("REMATCH"));
    m_rematch->setObjectName(QStringLiteral("Primary"));
    auto* leave = new QPushButton(tr("LEAVE"));
    row->addWidget(m_rematch);
    row->addWidget(leave);
    column->addLayout(row);
    connect(m_rematch, &QPushButton::clicked, this,
            [this] { emit chose(QStringLiteral("rematch")); });
    connect(leave, &QPushButton::clicked, this, [this] { emit chose(QStringLiteral("leave")); });
}

RematchDialog::~RematchDialog() = default;

void RematchDialog::setCard(const QString& title, const QString& score, const QString& info,
                            bool canChoose) {
    m_title->setText(title);
    m_score->setText(score);
    m_info->setText(info);
    m_rematch->setEnabled(canChoose);
}
