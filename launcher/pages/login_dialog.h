#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class ServerClient;

// The modal sign-in: name, password and "remember me"; accepted only once the server signed the
// player in. showWelcome() turns it into the create-account form for a PC without an account.
class LoginDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginDialog)

public:
    LoginDialog(ServerClient* server, const QString& name, QWidget* parent = nullptr);
    ~LoginDialog() override;

    void showWelcome();
    QString name() const;
    bool remember() const;

private:
    void submit();

    ServerClient* m_server;
    QLabel* m_intro;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QCheckBox* m_remember;
    QLabel* m_error;
    bool m_createAccount = false;
    int m_request = -1;
};
