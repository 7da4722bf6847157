/*
 * Signs a player in or creates an account, with one form that setMode switches between the two.
 * submit checks the input locally, makes sure the client is connected, sends the request and keeps
 * its id in m_pendingId. onServerReply waits for the message with that id, then either accepts the
 * dialog or shows the server's error and lets the player try again. A negative m_pendingId means
 * no request is in flight.
 */
#include "launcher/pages/login_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"
#include "launcher/rodado/server_client.h"

namespace {

// These limits are repeated in the pattern below and in the texts shown to the user, so a change
// to one has to be made in all of them.
constexpr int MAX_NAME_LENGTH = 16;
constexpr int PASSWORD_MIN = 6;
constexpr int PASSWORD_MAX = 128;

// The static local compiles the expression once, on first use. The anchors make the whole name
// match, so "ab" fails for length and "a b c" for its spaces.
const QRegularExpression& namePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{3,16}$"));
    return pattern;
}

} // namespace

LoginDialog::LoginDialog(ServerClient* client, const QString& name, QWidget* parent)
    : QDialog(parent), m_client(client) {
    setWindowTitle(tr("BRUX Rodado account"));
    setModal(true);
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    m_title = makeLabel(QString(), "PageTitle");
    setLetterSpacing(m_title, 3);
    column->addWidget(m_title);
    m_welcome = makeLabel(QString());
    m_welcome->setWordWrap(true);
    m_welcome->hide();
    column->addWidget(m_welcome);
    QLabel* hint = makeLabel(
        tr("Names are 3-16 letters, digits, '_' or '-'. Passwords have at least 6 characters."),
        "Muted");
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_name = new QLineEdit(name);
    m_name->setMaxLength(MAX_NAME_LENGTH);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_repeat = new QLineEdit;
    m_repeat->setEchoMode(QLineEdit::Password);
    m_repeatLabel = new QLabel(tr("Repeat password"));
    form->addRow(tr("Name"), m_name);
    form->addRow(tr("Password"), m_password);
    form->addRow(m_repeatLabel, m_repeat);
    column->addLayout(form);
    m_remember = new QCheckBox(tr("Remember me on this PC"));
    m_remember->setChecked(true);
    column->addWidget(m_remember);
    // The server's error texts are shown as they are, never as markup.
    m_warning = makeLabel(QString(), "Warning");
    m_warning->setTextFormat(Qt::PlainText);
    m_warning->setWordWrap(true);
    column->addWidget(m_warning);

    auto* row = new QHBoxLayout;
    m_switch = new QPushButton;
    m_switch->setFlat(true);
    m_primary = new QPushButton;
    m_primary->setDefault(true);
    row->addWidget(m_switch);
    row->addStretch(1);
    row->addWidget(m_primary);
    column->addLayout(row);
    // Either way the next thing to type is the name.
    connect(m_switch, &QPushButton::clicked, this, [this] {
        setMode(!m_createMode);
        m_name->setFocus();
    });
    connect(m_primary, &QPushButton::clicked, this, &LoginDialog::submit);
    connect(m_client, &ServerClient::message, this, &LoginDialog::onServerReply);
    // Needs all the widgets above to exist, since it sets their texts and visibility. The dialog
    // therefore opens for signing in unless showWelcome is called afterwards.
    setMode(false);
    // With a name already filled in, the password is the next thing to type.
    if (!name.isEmpty()) {
        m_password->setFocus();
    }
}

LoginDialog::~LoginDialog() = default;

// The welcome text goes with creating an account. Switching to sign in hides it, and switching
// back does not bring it up again.
void LoginDialog::showWelcome() {
    setMode(true);
    m_welcome->setText(
        tr("Welcome! To play online you need an account on this server: choose a name and a "
           "password. Have one already? Choose \"I already have an account\". You can also do "
           "this later with SIGN IN at the top right."));
    m_welcome->show();
    m_name->setFocus();
}

// Typed text is kept when switching, so a name need not be entered twice; a warning about the
// other mode is cleared.
void LoginDialog::setMode(bool create) {
    m_createMode = create;
    m_title->setText(create ? tr("CREATE ACCOUNT") : tr("SIGN IN"));
    m_primary->setText(create ? tr("Create account") : tr("Sign in"));
    m_switch->setText(create ? tr("I already have an account") : tr("Create a new account"));
    m_repeat->setVisible(create);
    m_repeatLabel->setVisible(create);
    if (!create) {
        m_welcome->hide();
    }
    m_warning->clear();
}

void LoginDialog::submit() {
    // The name is trimmed but the password is taken exactly as typed, so spaces at its ends count.
    const QString user = name();
    const QString password = m_password->text();
    if (!namePattern().match(user).hasMatch()) {
        m_warning->setText(tr("Names are 3-16 letters, digits, '_' or '-'."));
        return;
    }
    if (password.size() < PASSWORD_MIN || password.size() > PASSWORD_MAX) {
        m_warning->setText(tr("Passwords are 6-128 characters."));
        return;
    }
    if (m_createMode && m_repeat->text() != password) {
        m_warning->setText(tr("The two passwords differ."));
        return;
    }
    // Both accepted states go on to send the request. An account that is already signed in is
    // logged out first, before the outcome of the new request is known.
    switch (m_client->state()) {
    case ServerClient::LoggedIn:
        m_client->logout();
        break;
    case ServerClient::Rodado:
        break;
    default:
        m_warning->setText(tr("Not connected to the server. Check the address in Settings."));
        return;
    }
    m_pendingId =
        m_createMode ? m_client->registerAccount(user, password) : m_client->login(user, password);
    if (m_pendingId < 0) {
        // The connection dropped since the check: nothing is in flight to wait for.
        m_warning->setText(tr("Not connected to the server. Check the address in Settings."));
        return;
    }
    // Stays disabled until the reply arrives, so a second click cannot replace the id being waited
    // for.
    m_primary->setEnabled(false);
    m_warning->setText(tr("Contacting the server..."));
}

void LoginDialog::onServerReply(const QJsonObject& message) {
    // A message without a numeric id reads as -2, which cannot equal a pending id of 0 or more.
    // With 7 pending, such a message and a reply to request 8 are both ignored.
    if (m_pendingId < 0 || message.value(QLatin1String("id")).toInt(-2) != m_pendingId) {
        return;
    }
    m_pendingId = -1;
    m_primary->setEnabled(true);
    // An "account" message means success, and the passwords are wiped from the fields before the
    // dialog closes. Any other type with the right id counts as a refusal, and the form stays open
    // with its text.
    if (message.value(QLatin1String("type")).toString() == QLatin1String("account")) {
        m_password->clear();
        m_repeat->clear();
        accept();
        return;
    }
    m_warning->setText(message.value(QLatin1String("message")).toString());
}

QString LoginDialog::name() const {
    return m_name->text().trimmed();
}

bool LoginDialog::remember() const {
    return m_remember->isChecked();
}
