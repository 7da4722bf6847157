/*
 * Waits for a key press, turns it into a key code and closes with it, or first asks the player to
 * confirm. Key presses are caught in event(), which sends a usable code to take(); take() runs the
 * conflict check and either accepts or stores the code in m_pending. The confirm button and a
 * second press of the same key both finish from that pending code. A conflict check has to be set
 * before exec() to have an effect.
 */
#include "launcher/games/key_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"
#include "launcher/games/key_codes.h"
#include "launcher/games/key_names.h"

KeyDialog::KeyDialog(const QString& label, const QString& currentKey, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Change key"));
    setModal(true);
    setMinimumWidth(380);
    // The buttons below refuse focus, so the dialog itself must be able to hold it.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(12);
    column->addWidget(makeLabel(tr("Press the key for %1").arg(label), "Big"));
    m_hint = makeLabel(currentKey.isEmpty() ? tr("Esc cancels.")
                                            : tr("It is %1 now. Esc cancels.").arg(currentKey),
                       "Muted");
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_confirm = new QPushButton;
    m_confirm->setObjectName(QStringLiteral("Primary"));
    m_confirm->hide();
    auto* none = new QPushButton(tr("No key"));
    auto* cancel = new QPushButton(tr("Cancel"));
    // Enter and Space must reach the dialog as keys.
    for (QPushButton* button : {m_confirm, none, cancel}) {
        button->setFocusPolicy(Qt::NoFocus);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then
        // click one.
        button->setAutoDefault(false);
        button->setDefault(false);
        row->addWidget(button);
    }
    column->addLayout(row);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // The button is visible only while a key is pending, so m_pending is not 0 here.
        m_code = m_pending;
        accept();
    });
    // m_code is left alone; the result 2 alone tells the caller that the key is to be cleared.
    connect(none, &QPushButton::clicked, this, [this] { done(2); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

KeyDialog::~KeyDialog() = default;

void KeyDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

bool KeyDialog::event(QEvent* event) {
    // Accepting the override makes Qt deliver the key as a normal press instead of running a
    // shortcut bound to it.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // Presses are taken here and not in keyPressEvent because QWidget::event uses Tab and Backtab
    // to move the focus before that handler sees them.
    if (event->type() != QEvent::KeyPress) {
        return QDialog::event(event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Without this, holding a conflicting key down would count as the second press and confirm it.
    if (key->isAutoRepeat()) {
        return true;
    }
    // Must come before the code lookup, which gives 0 for Escape and would lead to the refusal
    // text.
    if (key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    if (const int code = keyCodeOfEvent(key); code != 0) {
        take(code);
        return true;
    }
    const QString name = QKeySequence(key->key()).toString(QKeySequence::NativeText);
    // A refused key also drops the pending one, so the earlier key has to be pressed twice again.
    m_pending = 0;
    m_confirm->hide();
    m_hint->setText(tr("%1 is kept for Windows or the game; press another key. Esc cancels.")
                        .arg(name.isEmpty() ? tr("That key") : name));
    return true;
}

void KeyDialog::take(int code) {
    // The same key again confirms what the dialog said it would do.
    const KeyConflict conflict = m_check && code != m_pending ? m_check(code) : KeyConflict{};
    if (conflict.text.isEmpty()) {
        m_code = code;
        accept();
        return;
    }
    m_pending = code;
    m_hint->setText(tr("%1 Press %2 again (or %3) to confirm, another key to choose again. Esc "
                       "cancels.")
                        .arg(conflict.text, keyDisplayName(code), conflict.confirm));
    m_confirm->setText(conflict.confirm);
    m_confirm->show();
}
