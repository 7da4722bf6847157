#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>

// A found match to accept (result 1) or decline (result 0).
class MatchFoundDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MatchFoundDialog)

public:
    MatchFoundDialog(const QJsonObject& found, const QString& gameTitle, const QString& modeName,
                     const QString& fighter, const QString& rankLine, QWidget* parent = nullptr);
    ~MatchFoundDialog() override;
};
