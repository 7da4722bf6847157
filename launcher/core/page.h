#pragma once

// A page of the main window's page stack. It knows the selected game's id ("tqb" until told);
// the window hands every page each new selection, also while the page is hidden, and also an id
// the catalogue does not know (kept as it is).

#include <QString>
#include <QWidget>

class Page : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Page)

public:
    explicit Page(QWidget* parent = nullptr);
    ~Page() override;

    virtual void setGameId(const QString& id);
    QString gameId() const { return m_gameId; }

protected:
    QString m_gameId = QStringLiteral("tqb");
};
