#pragma once

#include "launcher/pages/page.h"

// The JUKEBOX page. This version shows the page's name.
class JukeboxPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JukeboxPage)

public:
    explicit JukeboxPage(QWidget* parent = nullptr);
    ~JukeboxPage() override;
};
