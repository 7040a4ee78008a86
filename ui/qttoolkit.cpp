#include "qttoolkit.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace gleanwell {

Toolkit::Answer QtToolkit::messageBox(const QString &text, Buttons buttons)
{
    // No title of its own: the program's name stands in the title bar.
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                    buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, m_owner);
    const int answer = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return answer == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void QtToolkit::errorBox(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, m_owner);
    box.exec();
}

QString QtToolkit::qtFilter(const QString &filter)
{
    const qsizetype bar = filter.indexOf(u'|');
    return (bar < 0 ? filter : filter.left(bar)).trimmed();
}

QString QtToolkit::openFileName(const QString &filter)
{
    return QFileDialog::getOpenFileName(m_owner, QString(), QString(), qtFilter(filter));
}

QString QtToolkit::saveFileName(const QString &filter)
{
    return QFileDialog::getSaveFileName(m_owner, QString(), QString(), qtFilter(filter));
}

void QtToolkit::setCursor(Cursor cursor)
{
    if (cursor == Cursor::Wait) {
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

} // namespace gleanwell
