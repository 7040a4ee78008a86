/*
 * Answers the program's questions, error notices and file choices with Qt dialogs that belong to
 * the owner window. The file dialogs share one remembered folder: it is read from the settings
 * when a dialog opens and written back when a file was chosen. Filters are cut to the part Qt
 * understands before a dialog shows them, and when saving, the filter text Qt hands back is turned
 * into an index into the caller's list again.
 */
#include "qttoolkit.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace gleanwell {

Toolkit::Answer QtToolkit::messageBox(const QString &text, Buttons buttons)
{
    // No title of its own: the program's name stands in the title bar.
    const QMessageBox::StandardButtons shown = buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No
            : buttons == Buttons::SaveDiscardCancel ? QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel
                                                    : QMessageBox::Ok;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, shown, m_owner);
    if (buttons == Buttons::SaveDiscardCancel) {
        // Enter takes Save, the answer that loses nothing.
        box.setDefaultButton(QMessageBox::Save);
        // Keys as Yes and No have them: Alt+S saves, Alt+D discards, Esc stays.
        box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
    }
    const int answer = box.exec();
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::YesNo:
        return answer == QMessageBox::Yes ? Answer::Yes : Answer::No;
    case Buttons::SaveDiscardCancel:
        break;
    }
    // Whatever is neither Save nor Discard, Esc included, counts as Cancel.
    return answer == QMessageBox::Save       ? Answer::Save
            : answer == QMessageBox::Discard ? Answer::Discard
                                             : Answer::Cancel;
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

QString QtToolkit::lastFolder() const
{
    return m_settings ? m_settings->value(QLatin1String(kFolderKey)).toString() : QString();
}

void QtToolkit::keepFolder(const QString &path)
{
    // An empty path comes from a cancelled dialog and leaves the folder kept before.
    if (m_settings && !path.isEmpty())
        m_settings->setValue(QLatin1String(kFolderKey), QFileInfo(path).absolutePath());
}

QString QtToolkit::openFileName(const QString &title, const QString &filter)
{
    const QString path = QFileDialog::getOpenFileName(m_owner, title, lastFolder(), qtFilter(filter));
    keepFolder(path);
    return path;
}

QString QtToolkit::saveFileName(const QString &title, const QStringList &filters, int *chosenFilter)
{
    QStringList shown;
    for (const QString &filter : filters)
        shown << qtFilter(filter);
    // Goes in as the filter selected at first and comes back as the one the user chose.
    QString chosen = shown.value(0);
    const QString given
            = QFileDialog::getSaveFileName(m_owner, title, lastFolder(), shown.join(QLatin1String(";;")), &chosen);
    if (given.isEmpty())
        return QString();
    keepFolder(given);
    // A text that is not in the list gives -1, which becomes 0, the first filter. With no filters
    // at all, value() below yields an empty string instead of failing.
    const int chosenIndex = int(qMax<qsizetype>(0, shown.indexOf(chosen)));
    if (chosenFilter)
        *chosenFilter = chosenIndex;
    const QString path = withExtension(given, filters.value(chosenIndex));
    // The dialog asked about the name as typed; the name with its extension
    // may be another file that is there.
    if (path != given && QFileInfo::exists(path)
        && messageBox(QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(path), Buttons::YesNo)
                != Answer::Yes)
        return QString();
    return path;
}

void QtToolkit::setCursor(Cursor cursor)
{
    if (cursor == Cursor::Wait) {
        // Qt stacks override cursors, so a second Wait must not add another.
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    // Takes every override off the stack, so one call brings the normal cursor back.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

} // namespace gleanwell
