#pragma once

// The modal sign-in, or the create-account form: checks name and password here, sends one
// request and closes as accepted only on the account reply to that very request.

#include <QDialog>
#include <QJsonObject>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ServerClient;

class LoginDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginDialog)

public:
    LoginDialog(ServerClient* client, const QString& name, QWidget* parent = nullptr);
    ~LoginDialog() override;

    void showWelcome();
    void setMode(bool create);
    void submit();
    void onServerReply(const QJsonObject& message);
    QString name() const;
    bool remember() const;
    bool isCreateMode() const { return m_createMode; }

private:
    ServerClient* m_client;
    QLabel* m_title;
    QLabel* m_welcome;
    QLabel* m_warning;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLineEdit* m_repeat;
    QLabel* m_repeatLabel;
    QCheckBox* m_remember;
    QPushButton* m_primary;
    QPushButton* m_switch;
    bool m_createMode = false;
    int m_pendingId = -1;
};
