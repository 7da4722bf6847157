// The launcher's one style sheet: rules select widgets by object name and two dynamic properties
// of Primary buttons (searching, compact).
#include "launcher/core/theme.h"

// A rule with an object name beats one for the bare type, so QPushButton#Primary keeps its look
// over QPushButton. The names are plain strings set elsewhere, such as "Card", "PageTitle" and
// "StatValue" in the ui_kit functions; a name changed on one side only raises no error, the widget
// just falls back to the general rules. Qt does not reapply property selectors by itself: after
// searching or compact changes on a visible button, its style must be polished again. The sheet
// sets no letter spacing, which is why setLetterSpacing() does that on the widget.
QString styleSheet() {
    // Between rules of equal weight the later wins, so order matters. The searching rule follows
    // hover and disabled, which keeps a searching button grey under the mouse; compact changes
    // only font size and padding, so both can apply. The focus rules stand last to win over hover
    // and checked of the same selector, and named buttons need their own because QPushButton:focus
    // weighs less than a name. NavButton has a transparent 3px bottom border so that checking it
    // only recolours the line; with 8px of padding it equals the 11px above, keeping the text
    // centred.
    static const QString sheet =
        QStringLiteral(R"css(* { font-family: "Segoe UI"; font-size: 10pt; color: #E9E4DC; }
QMainWindow, QWidget#Root, QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget { background: #0C0C0E; }
QDialog { background: #121215; }
QToolTip { background: #1A1A1F; color: #E9E4DC; border: 1px solid #8E0E1C; padding: 4px; }
/* header */
QWidget#Header { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2B0509, stop:0.42 #140A0B, stop:1 #0C0C0E); border-bottom: 2px solid #8E0E1C; }
QLabel#TitleMain { font-family: "Bahnschrift"; font-size: 34pt; font-weight: 800; color: #E31D2B; background: transparent; }
QLabel#TitleSub { font-family: "Bahnschrift"; font-size: 34pt; font-weight: 300; color: #F4EEE6; background: transparent; }
QLabel#Tagline { color: #A1958B; font-size: 9pt; background: transparent; }
QLabel#Emblem { background: transparent; }
QPushButton#GameButton { font-family: "Bahnschrift"; font-size: 10pt; font-weight: 600; background: #141417; color: #B5ACA3; border: 1px solid #34343C; border-radius: 0px; padding: 8px 14px; }
QPushButton#GameButton:hover { color: #FFFFFF; border-color: #B3121F; }
QPushButton#GameButton:checked { color: #FFFFFF; border: 1px solid #E0303D; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #A1101C, stop:1 #5C0710); }
QPushButton#AccountButton { background: #18181C; border: 1px solid #45454D; border-radius: 15px; padding: 6px 16px; font-weight: 600; }
QPushButton#AccountButton:hover { border-color: #E0303D; }
/* navigation */
QWidget#NavBar { background: #111114; border-bottom: 1px solid #26262C; }
QPushButton#NavButton { font-family: "Bahnschrift"; font-size: 11pt; font-weight: 600; background: transparent; color: #A8A19A; border: none; border-bottom: 3px solid transparent; padding: 11px 20px 8px 20px; }
QPushButton#NavButton:hover { color: #FFFFFF; }
QPushButton#NavButton:checked { color: #FFFFFF; border-bottom: 3px solid #D0142A; }
/* page furniture */
QLabel#PageTitle { font-family: "Bahnschrift"; font-size: 22pt; font-weight: 700; color: #F4EEE6; }
QLabel#PageSubtitle { color: #9A928A; font-size: 10pt; }
QFrame#Card { background: #141418; border: 1px solid #24242A; border-radius: 6px; }
QLabel#CardTitle { font-family: "Bahnschrift"; font-size: 11pt; font-weight: 700; color: #E31D2B; background: transparent; }
QLabel#Muted { color: #8E8780; background: transparent; }
QLabel#Big { font-family: "Bahnschrift"; font-size: 16pt; font-weight: 700; color: #FFFFFF; background: transparent; }
QLabel#StatValue { font-family: "Bahnschrift"; font-size: 18pt; font-weight: 700; color: #FFFFFF; background: transparent; }
QLabel#StatLabel { color: #8E8780; font-size: 8pt; background: transparent; }
QLabel#Warning { color: #F0B35A; background: transparent; }
QLabel#Rank { font-family: "Bahnschrift"; font-size: 11pt; font-weight: 700; color: #E8B04B; background: transparent; }
QFrame#Card QLabel, QFrame#Card QCheckBox { background: transparent; }
QFrame#Card QStackedWidget, QFrame#Card QStackedWidget > QWidget { background: transparent; }
/* controls */
QPushButton { background: #1E1E23; border: 1px solid #34343C; border-radius: 4px; padding: 7px 14px; }
QPushButton:hover { border-color: #B3121F; background: #24242A; }
QPushButton:pressed { background: #2C0A0E; }
QPushButton:disabled { color: #5E5A57; border-color: #26262B; background: #16161A; }
QPushButton#Primary { font-family: "Bahnschrift"; font-size: 15pt; font-weight: 700; color: #FFFFFF; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #C4141F, stop:1 #6E0912); border: 1px solid #F0404C; border-radius: 4px; padding: 12px 30px; }
QPushButton#Primary:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #DA1B27, stop:1 #820B15); }
QPushButton#Primary:disabled { color: #8E6A6C; background: #2A1416; border-color: #3E2023; }
QPushButton#Primary[searching="true"] { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #34343C, stop:1 #1C1C21); border-color: #6A6A74; }
QPushButton#Primary[compact="true"] { font-size: 11pt; padding: 6px 14px; }
QComboBox, QLineEdit, QSpinBox, QPlainTextEdit, QTextBrowser { background: #0F0F12; border: 1px solid #34343C; border-radius: 4px; padding: 5px 8px; selection-background-color: #8E0E1C; selection-color: #FFFFFF; }
QComboBox:hover, QLineEdit:focus, QSpinBox:focus { border-color: #B3121F; }
QComboBox::drop-down { border: none; width: 22px; }
QSpinBox::up-button, QSpinBox::down-button { width: 22px; border: none; background: #1A1A1F; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #5A0911; }
QComboBox QAbstractItemView { background: #141418; border: 1px solid #8E0E1C; selection-background-color: #5A0911; }
QCheckBox { spacing: 8px; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #4A4A52; background: #0F0F12; border-radius: 3px; }
QCheckBox::indicator:checked { background: #B3121F; border-color: #F0404C; image: url(:/icons/check.png); }
QProgressBar { background: #0F0F12; border: 1px solid #34343C; border-radius: 4px; text-align: center; min-height: 18px; }
QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6E0912, stop:1 #D0142A); border-radius: 3px; }
QListWidget#CharacterGrid { background: transparent; border: none; outline: none; }
QListWidget#CharacterGrid::item { background: #1A1A1F; border: 1px solid #2C2C33; border-radius: 4px; color: #DCD5CC; padding: 4px; }
QListWidget#CharacterGrid::item:hover { border-color: #8E0E1C; color: #FFFFFF; }
QListWidget#CharacterGrid::item:selected { color: #FFFFFF; border: 1px solid #F03445; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7A0C16, stop:1 #3A060B); }
QListWidget { background: #101013; border: 1px solid #24242A; border-radius: 4px; }
QTableWidget { background: #101013; alternate-background-color: #141418; gridline-color: #1F1F25; border: 1px solid #24242A; border-radius: 4px; selection-background-color: #5A0911; }
QHeaderView::section { background: #18181C; color: #C9C1B8; border: none; border-bottom: 2px solid #8E0E1C; padding: 6px 8px; font-weight: 600; }
QTableCornerButton::section { background: #18181C; border: none; }
QTabWidget::pane { border: 1px solid #24242A; border-radius: 4px; top: -1px; }
QTabBar::tab { background: #141418; border: 1px solid #24242A; padding: 7px 16px; color: #A8A19A; }
QTabBar::tab:selected { color: #FFFFFF; border-bottom: 2px solid #D0142A; }
QGroupBox { border: 1px solid #24242A; border-radius: 6px; margin-top: 18px; padding: 12px 10px 10px 10px; background: #141418; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #E31D2B; font-family: "Bahnschrift"; font-weight: 700; }
QScrollBar:vertical { background: #0E0E10; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #2E2E35; border-radius: 4px; min-height: 30px; }
QScrollBar::handle:vertical:hover { background: #8E0E1C; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { background: #0E0E10; height: 10px; }
QScrollBar::handle:horizontal { background: #2E2E35; border-radius: 4px; min-width: 30px; }
/* footer */
QWidget#Footer { background: #09090B; border-top: 1px solid #26262C; }
QWidget#Footer QLabel { color: #8E8780; font-size: 9pt; background: transparent; }
QLabel#Dot { font-size: 12pt; }
/* match found */
QLabel#MatchFound { font-family: "Bahnschrift"; font-size: 28pt; font-weight: 800; color: #E31D2B; }
/* the focus a controller (or Tab) moves: gold, over hover and checked */
QPushButton:focus, QComboBox:focus, QListWidget:focus, QTableWidget:focus, QSpinBox:focus, QLineEdit:focus { border-color: #F2C14E; }
QPushButton#Primary:focus { border: 1px solid #FFE7A3; color: #FFF4D6; }
QPushButton#GameButton:focus { color: #F2C14E; border-color: #F2C14E; }
QPushButton#NavButton:focus { color: #F2C14E; }
QCheckBox:focus { color: #F2C14E; }
QListWidget#CharacterGrid:focus::item:selected { border: 1px solid #F2C14E; }
)css");
    // The text is built on the first call; later calls share its data, and a caller that changes
    // its copy does not affect this one.
    return sheet;
}
