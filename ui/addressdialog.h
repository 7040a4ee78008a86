#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gleanwell {

class Toolkit;

// The single-address dialog: the user types one web address (without
// "http://"); "Ok" (or Return) hands it on and closes, Cancel (or Escape)
// closes. With "Authentication Required" ticked, the user name and password
// go with it, to answer the page's server if it asks for a login. Every
// opening starts afresh.
class AddressDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddressDialog)
public:
    // The user name is empty when no login was asked for.
    using Extract = std::function<void(const QString &typed, const QString &user, const QString &password)>;

    AddressDialog(Toolkit &toolkit, Extract extract, QWidget *parent = nullptr);

    void onOkClicked(); // "Ok"
    void onCancelClicked(); // "Cancel"
    void onCredentialsToggled();

private:
    void showPlainTextWarning();

    Toolkit &m_toolkit;
    Extract m_extract;
    QCheckBox *m_loginRequired;
    QLineEdit *m_userName;
    QLineEdit *m_password;
    QLineEdit *m_address;
    QLabel *m_plainTextWarning;
};

} // namespace gleanwell
