#pragma once

// A one-line plain-text label that gives way to its neighbours: it shows its text whole when
// there is room, else cut with "…" (a short text never is), and then carries the whole text as
// its tool tip. text() stays the whole text.

#include <QLabel>

class ElidingLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidingLabel)

public:
    explicit ElidingLabel(QWidget* parent = nullptr);
    ~ElidingLabel() override;

    QSize minimumSizeHint() const override;
    // True when the text does not fit and is shown cut.
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
};
