#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace gleanwell {

class Toolkit;

// The single-address dialog: the user types one web address (without
// "http://"); "Ok" hands it on and closes. Every opening starts afresh.
class AddressDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddressDialog)
public:
    using Extract = std::function<void(const QString &typed)>;

    AddressDialog(Toolkit &toolkit, Extract extract, QWidget *parent = nullptr);

    void onOkClicked(); // "Ok"
    void onCancelClicked(); // "Cancel"
    void onCredentialsToggled();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Toolkit &m_toolkit;
    Extract m_extract;
    QCheckBox *m_check1;
    QLineEdit *m_text1;
    QLineEdit *m_text2;
    QLineEdit *m_text3;
};

} // namespace gleanwell
