#include "addressdialog.h"

#include "frontend/toolkit.h"
#include "uiunits.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace gleanwell {

// The toolkit is kept by reference and must outlive the dialog. The callback is taken by value and
// moved in, so the dialog has its own.
AddressDialog::AddressDialog(Toolkit &toolkit, Extract extract, QWidget *parent)
    : QDialog(parent), m_toolkit(toolkit), m_extract(std::move(extract))
{
    setObjectName(QStringLiteral("AddressDialog"));
    setWindowTitle(QStringLiteral("Gleanwell: Specific URL Address..."));
    setWindowIcon(QIcon());
    setModal(true);
    setFixedSize(twips(7185), twips(2835));
    // In the middle of the screen, wherever the main window is: left
    // unplaced, QDialog would centre itself over its parent.
    centreOnScreen(this, size(), parent ? parent->screen() : QGuiApplication::primaryScreen(), parent);

    auto *fields = new QFrame(this);
    fields->setObjectName(QStringLiteral("fieldsFrame"));
    place(fields, 0, 0, 7215, 2415);

    auto *buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("buttonsFrame"));
    // This frame starts at 2280, 135 above the lower edge of the fields frame (2415). Being
    // created later it lies in front, and its filled background hides the overlap.
    place(buttons, 0, 2280, 7215, 615);
    buttons->setAutoFillBackground(true);
    QPalette white = buttons->palette();
    white.setColor(QPalette::Window, Qt::white);
    buttons->setPalette(white);

    auto label = [fields](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, fields);
        l->setObjectName(QLatin1String(name));
        l->setFont(verdana(8.25, true));
        l->move(twips(x), twips(y));
        // The label takes the size of its text, so this has to come after the font is set.
        l->adjustSize();
        return l;
    };
    label("urlLabel", QStringLiteral("URL Address:  http://"), 480, 1800);
    label("passwordLabel", QStringLiteral("Password:"), 1320, 1200);
    label("userNameLabel", QStringLiteral("UserName:"), 1320, 600);

    m_loginRequired = new QCheckBox(QStringLiteral("Authentication Required"), fields);
    m_loginRequired->setObjectName(QStringLiteral("credentialsCheck"));
    m_loginRequired->setFont(verdana(8.25, true));
    place(m_loginRequired, 1320, 240, 4455, 255);

    auto edit = [fields](const char *name, int y) {
        auto *e = new QLineEdit(fields);
        e->setObjectName(QLatin1String(name));
        e->setFont(verdana(8.25));
        place(e, 2640, y, 3135, 285);
        return e;
    };
    m_address = edit("urlEdit", 1800);
    m_password = edit("passwordEdit", 1200);
    m_password->setEchoMode(QLineEdit::Password);
    m_userName = edit("userNameEdit", 600);
    // The box starts unticked, so both login fields start disabled; onCredentialsToggled opens and
    // closes them.
    m_userName->setEnabled(false);
    m_password->setEnabled(false);

    m_plainTextWarning = new QLabel(
            QStringLiteral("Over http:// the password travels unencrypted; use https:// where the site has it."),
            fields);
    m_plainTextWarning->setObjectName(QStringLiteral("plainTextWarning"));
    m_plainTextWarning->setFont(verdana(7));
    m_plainTextWarning->setWordWrap(true);
    QPalette red = m_plainTextWarning->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_plainTextWarning->setPalette(red);
    place(m_plainTextWarning, 480, 2085, 6240, 195);
    m_plainTextWarning->hide();

    auto button = [buttons](const char *name, const QString &text, int x) {
        auto *b = new QPushButton(text, buttons);
        b->setObjectName(QLatin1String(name));
        b->setFont(verdana(9, true));
        place(b, x, 180, 1215, 375);
        return b;
    };
    QPushButton *cancel = button("cancelButton", QStringLiteral("Cancel"), 3960);
    QPushButton *ok = button("okButton", QStringLiteral("Ok"), 2280);
    // Return presses the button that has the focus, Ok from anywhere else;
    // Escape closes (QDialog's own).
    cancel->setAutoDefault(true);
    ok->setAutoDefault(true);
    ok->setDefault(true);

    setTabOrder(m_loginRequired, m_address);
    setTabOrder(m_address, m_password);
    setTabOrder(m_password, m_userName);
    setTabOrder(m_userName, cancel);
    setTabOrder(cancel, ok);
    // A typed address goes where it belongs at once.
    m_address->setFocus();

    // clicked comes from the user's own action; a setChecked call in code would not run the
    // handler.
    connect(m_loginRequired, &QCheckBox::clicked, this, &AddressDialog::onCredentialsToggled);
    connect(m_address, &QLineEdit::textChanged, this, &AddressDialog::showPlainTextWarning);
    connect(ok, &QPushButton::clicked, this, &AddressDialog::onOkClicked);
    connect(cancel, &QPushButton::clicked, this, &AddressDialog::onCancelClicked);
}

// Makes the login fields follow the box and moves the focus to the field to fill in next.
// Unticking leaves any typed login in the disabled fields, and onOkClicked then ignores it.
void AddressDialog::onCredentialsToggled()
{
    const bool on = m_loginRequired->isChecked();
    // The fields are enabled before setFocus below, because a disabled widget cannot take the
    // focus.
    m_userName->setEnabled(on);
    m_password->setEnabled(on);
    (on ? m_userName : m_address)->setFocus();
    showPlainTextWarning();
}

void AddressDialog::showPlainTextWarning()
{
    // An address without a scheme is read over http too.
    const bool encrypted = m_address->text().trimmed().startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    m_plainTextWarning->setVisible(m_loginRequired->isChecked() && !encrypted);
}

// Checks the input, runs the callback and closes. With an empty address the dialog stays open for
// another try, and the callback is not called.
void AddressDialog::onOkClicked()
{
    const QString typed = m_address->text();
    if (typed.isEmpty()) {
        m_toolkit.messageBox(QStringLiteral("No URL Address Inputted."));
        return;
    }
    // The login goes only with the box ticked, and only to this run; the
    // fields are emptied once it has been handed over.
    const bool login = m_loginRequired->isChecked() && !m_userName->text().isEmpty();
    // The callback runs inside this call, so the wait cursor covers exactly its duration.
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_extract(typed, login ? m_userName->text() : QString(), login ? m_password->text() : QString());
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    m_password->clear();
    accept();
}

void AddressDialog::onCancelClicked()
{
    reject();
}

} // namespace gleanwell
