#include "launcher/pages/login_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/ui_kit.h"
#include "launcher/rodado/server_client.h"

LoginDialog::LoginDialog(ServerClient* server, const QString& name, QWidget* parent)
    : QDialog(parent), m_server(server) {
    setWindowTitle(tr("Sign in"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    m_intro = makeLabel(tr("Sign in to play online."), "Muted");
    m_intro->setWordWrap(true);
    column->addWidget(m_intro);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(name.trimmed());
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Name"), m_name);
    form->addRow(tr("Password"), m_password);
    column->addLayout(form);
    m_remember = new QCheckBox(tr("Remember me on this PC"));
    m_remember->setChecked(true);
    column->addWidget(m_remember);
    // The server's texts are shown as they are, never as markup.
    m_error = makeLabel(QString(), "Warning");
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("SIGN IN"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_server, &ServerClient::loggedIn, this, [this] { accept(); });
    connect(m_server, &ServerClient::message, this, [this](const QJsonObject& msg) {
        if (m_request >= 0 && msg.value(QLatin1String("id")).toInt(-2) == m_request &&
            msg.value(QLatin1String("type")).toString() == QLatin1String("error")) {
            m_request = -1;
            m_error->setText(msg.value(QLatin1String("text")).toString());
            m_error->show();
        }
    });
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::showWelcome() {
    m_createAccount = true;
    setWindowTitle(tr("Create an account"));
    m_intro->setText(tr("Welcome! Choose a name and a password to create your account."));
}

QString LoginDialog::name() const {
    return m_name->text().trimmed();
}

bool LoginDialog::remember() const {
    return m_remember->isChecked();
}

void LoginDialog::submit() {
    m_error->hide();
    m_request = m_createAccount ? m_server->registerAccount(name(), m_password->text())
                                : m_server->login(name(), m_password->text());
    if (m_request < 0) {
        m_error->setText(tr("Not connected to the server."));
        m_error->show();
    }
}
