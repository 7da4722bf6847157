#pragma once

#include "launcher/pages/page.h"

// The CONTROLS page. This version shows the page's name.
class ControlsPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlsPage)

public:
    explicit ControlsPage(QWidget* parent = nullptr);
    ~ControlsPage() override;
};
