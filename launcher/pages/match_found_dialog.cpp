#include "launcher/pages/match_found_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"

MatchFoundDialog::MatchFoundDialog(const QJsonObject& found, const QString& gameTitle,
                                   const QString& modeName, const QString& fighter,
                                   const QString& rankLine, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("MatchFound"));
    setWindowTitle(tr("Match found"));
    auto* column = new QVBoxLayout(this);
    const QString opponent =
        found.value(QLatin1String("opponent")).toObject().value(QLatin1String("name")).toString();
    // Names come from other players: plain text only.
    for (const QString& line :
         {tr("Match found against %1").arg(opponent), gameTitle, modeName, fighter, rankLine}) {
        if (!line.isEmpty()) {
            QLabel* label = makeLabel(line);
            label->setTextFormat(Qt::PlainText);
            column->addWidget(label);
        }
    }
    auto* buttons = new QDialogButtonBox;
    QPushButton* accept = buttons->addButton(tr("ACCEPT"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("Primary"));
    buttons->addButton(tr("DECLINE"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

MatchFoundDialog::~MatchFoundDialog() = default;
