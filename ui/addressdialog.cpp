#include "addressdialog.h"

#include "engine/toolkit.h"
#include "uiunits.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace gleanwell {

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

    auto *frame1 = new QFrame(this);
    frame1->setObjectName(QStringLiteral("fieldsFrame"));
    place(frame1, 0, 0, 7215, 2415);

    auto *frame2 = new QFrame(this);
    frame2->setObjectName(QStringLiteral("buttonsFrame"));
    place(frame2, 0, 2280, 7215, 615);
    frame2->setAutoFillBackground(true);
    QPalette white = frame2->palette();
    white.setColor(QPalette::Window, Qt::white);
    frame2->setPalette(white);

    auto label = [frame1](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, frame1);
        l->setObjectName(QLatin1String(name));
        l->setFont(verdana(8.25, true));
        l->move(twips(x), twips(y));
        l->adjustSize();
        return l;
    };
    label("urlLabel", QStringLiteral("URL Address:  http://"), 480, 1800);
    label("passwordLabel", QStringLiteral("Password:"), 1320, 1200);
    label("userNameLabel", QStringLiteral("UserName:"), 1320, 600);

    m_check1 = new QCheckBox(QStringLiteral("Authentication Required"), frame1);
    m_check1->setObjectName(QStringLiteral("credentialsCheck"));
    m_check1->setFont(verdana(8.25, true));
    place(m_check1, 1320, 240, 4455, 255);

    auto edit = [frame1](const char *name, int y) {
        auto *e = new QLineEdit(frame1);
        e->setObjectName(QLatin1String(name));
        e->setFont(verdana(8.25));
        place(e, 2640, y, 3135, 285);
        return e;
    };
    m_text3 = edit("urlEdit", 1800);
    m_text2 = edit("passwordEdit", 1200);
    m_text2->setEchoMode(QLineEdit::Password);
    m_text1 = edit("userNameEdit", 600);
    m_text1->setEnabled(false);
    m_text2->setEnabled(false);

    auto button = [frame2](const char *name, const QString &text, int x) {
        auto *b = new QPushButton(text, frame2);
        b->setObjectName(QLatin1String(name));
        b->setFont(verdana(9, true));
        b->setAutoDefault(false);
        b->setDefault(false);
        place(b, x, 180, 1215, 375);
        return b;
    };
    QPushButton *cancel = button("cancelButton", QStringLiteral("Cancel"), 3960);
    QPushButton *ok = button("okButton", QStringLiteral("Ok"), 2280);

    setTabOrder(m_check1, m_text3);
    setTabOrder(m_text3, m_text2);
    setTabOrder(m_text2, m_text1);
    setTabOrder(m_text1, cancel);
    setTabOrder(cancel, ok);
    m_check1->setFocus();

    connect(m_check1, &QCheckBox::clicked, this, &AddressDialog::onCredentialsToggled);
    connect(ok, &QPushButton::clicked, this, &AddressDialog::onOkClicked);
    connect(cancel, &QPushButton::clicked, this, &AddressDialog::onCancelClicked);
}

void AddressDialog::onCredentialsToggled()
{
    const bool on = m_check1->isChecked();
    m_text1->setEnabled(on);
    m_text2->setEnabled(on);
    (on ? m_text1 : m_text3)->setFocus();
}

void AddressDialog::onOkClicked()
{
    // The user name and password are never sent anywhere.
    const QString typed = m_text3->text();
    if (typed.isEmpty()) {
        m_toolkit.messageBox(QStringLiteral("No URL Address Inputted."));
        return;
    }
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_extract(typed);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    accept();
}

void AddressDialog::onCancelClicked()
{
    reject();
}

void AddressDialog::keyPressEvent(QKeyEvent *event)
{
    // Neither Enter nor Esc does anything special here.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace gleanwell
