#pragma once

#include "frontend/toolkit.h"

#include <QPointer>
#include <QWidget>

class QSettings;

namespace gleanwell {

// The toolkit operations answered by real Qt dialogs.
class QtToolkit final : public Toolkit
{
public:
    explicit QtToolkit(QWidget *owner = nullptr) : m_owner(owner) { }
    void setOwner(QWidget *owner) { m_owner = owner; }
    // Where the file dialogs open: the folder of the file last chosen, kept
    // in these settings; none: the current folder.
    void setSettings(QSettings *settings) { m_settings = settings; }
    static constexpr const char *kFolderKey = "dialogs/folder";

    Answer messageBox(const QString &text, Buttons buttons) override;
    void errorBox(const QString &title, const QString &text) override;
    QString openFileName(const QString &title, const QString &filter) override;
    QString saveFileName(const QString &title, const QStringList &filters, int *chosenFilter) override;
    void setCursor(Cursor cursor) override;

    // "Text files (*.txt) | *.txt" -> "Text files (*.txt)"
    static QString qtFilter(const QString &filter);

private:
    QString lastFolder() const;
    void keepFolder(const QString &path);

    QPointer<QWidget> m_owner;
    QSettings *m_settings = nullptr;
};

} // namespace gleanwell
