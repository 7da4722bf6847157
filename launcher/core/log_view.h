#pragma once

// A read-only pane of time-stamped lines; the oldest drop off past 500.

#include <QPlainTextEdit>

class LogView final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogView)

public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Appends "[hh:mm:ss] text" and scrolls to it.
    void appendLine(const QString& text);
    // Keeps the pane exactly this many whole lines high, through font and style changes.
    void setVisibleLines(int lines);

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitLines();

    int m_lines = 0; // 0: the height is the layout's
};
