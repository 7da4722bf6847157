#pragma once

#include "launcher/pages/page.h"

class MatchController;

// The SINGLE PLAYER page. This version shows the page's name.
class SinglePlayerPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SinglePlayerPage)

public:
    explicit SinglePlayerPage(MatchController* match, QWidget* parent = nullptr);
    ~SinglePlayerPage() override;

private:
    MatchController* m_match;
};
