#pragma once

// The pieces every page and dialog is built from. Their object names are the style sheet's
// selectors: nothing here sets a colour. GUI thread only.

#include <QString>

class QBoxLayout;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QVBoxLayout;
class QListWidget;
class QWidget;

// A "Card" frame with a vertical layout for the caller's content (handed back through
// layoutOut) and, when the title is not empty, a "CardTitle" label in capitals first.
QFrame* makeCard(const QString& title, QBoxLayout** layoutOut = nullptr, QWidget* parent = nullptr);
QLabel* makeLabel(const QString& text, const char* objectName = nullptr, QWidget* parent = nullptr);
// The "PageTitle" in capitals over the word-wrapped "PageSubtitle" (handed back).
QWidget* makePageHeader(const QString& title, const QString& subtitle,
                        QLabel** subtitleOut = nullptr);
// Fills `page` with a frameless scroll area whose content column (page margins, spacing 10) is
// handed back for the page's widgets.
QVBoxLayout* makeScrolledColumn(QWidget* page);
// A "StatValue" showing "-" (handed back for the number) over its "StatLabel" caption.
QWidget* makeStat(const QString& caption, QLabel** valueOut = nullptr);
void setLetterSpacing(QWidget* widget, double pixels);
// Makes `dialog` a card dialog (the found match, the rematch): titled, at least minimumWidth
// wide, not modal, under a dark title bar, with the emblem on top of its column, which is handed
// back for the content.
QVBoxLayout* makeCardDialog(QDialog* dialog, const QString& title, int minimumWidth);

// 60, 100, 150, 200 ms and "Any" (0); selects selectedMs, else 150 ms.
void fillMaxPingCombo(QComboBox* box, int selectedMs);
// The server regions in their order, data the code; selects selectedCode, else the first.
void fillRegionCombo(QComboBox* box, const QString& selectedCode);

// The current item's user-role data as text (the fighter id of a CharacterPicker), else empty.
QString currentItemData(QListWidget* list);
QString currentItemText(QListWidget* list);
