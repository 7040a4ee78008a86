#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace gleanwell {

// Everything the engine, the list tools and the exports need from a window.
// The Qt window answers with real dialogs; tests and the command-line
// program answer with scripts or the console, so every command runs headless.
class Toolkit
{
public:
    // SaveDiscardCancel: before something that would lose unsaved work.
    enum class Buttons { Ok, YesNo, SaveDiscardCancel };
    enum class Answer { Ok, Yes, No, Save, Discard, Cancel };
    enum class Cursor { Default, Wait };

    virtual ~Toolkit() = default;

    // A modal notice without a title of its own and without an icon.
    virtual Answer messageBox(const QString &text, Buttons buttons = Buttons::Ok) = 0;
    // The box for a page that cannot even start downloading: a stop icon and a title.
    virtual void errorBox(const QString &title, const QString &text) = 0;

    // File dialogs, titled with what the file is for. A filter is written
    // as "Description | *.ext". An empty result means the user cancelled.
    virtual QString openFileName(const QString &title, const QString &filter) = 0;
    // Offers the filters, the first one chosen; a name given without an
    // extension comes back with the chosen filter's (withExtension). The
    // index of the filter the user chose goes to chosenFilter when it is set.
    virtual QString saveFileName(const QString &title, const QStringList &filters, int *chosenFilter) = 0;

    // Mouse pointer of the main window or of the whole application.
    virtual void setCursor(Cursor cursor) = 0;

    // "*.xlsx" of "Excel workbook (*.xlsx) | *.xlsx" as "xlsx"; empty for "*" or "*.*".
    static QString extensionOf(const QString &filter)
    {
        const qsizetype bar = filter.lastIndexOf(u'|');
        QString pattern = filter.mid(bar + 1).trimmed();
        if (!pattern.startsWith(QLatin1String("*.")) || pattern == QLatin1String("*.*"))
            return QString();
        return pattern.mid(2);
    }
    // The path, with the filter's extension added when its file name has
    // none; a path that names something already there (a file, a device,
    // a pipe) is taken as it is.
    static QString withExtension(const QString &path, const QString &filter)
    {
        const QString extension = extensionOf(filter);
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        if (path.isEmpty() || extension.isEmpty() || name.isEmpty() || name.contains(u'.') || QFileInfo(path).exists()
            || QFileInfo(path).isSymLink())
            return path;
        return path + u'.' + extension;
    }
};

} // namespace gleanwell
