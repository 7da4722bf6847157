#pragma once

#include <QString>

#include "launcher/pages/page.h"

// The BUILD GAME page. This version shows the page's name; it reads no disc image yet.
class BuildPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BuildPage)

public:
    explicit BuildPage(QWidget* parent = nullptr);
    ~BuildPage() override;

    bool isBusy() const { return false; }
    void extractImage(const QString& path);

signals:
    void busyChanged(bool busy);
};
