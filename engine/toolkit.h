#pragma once

#include <QString>

namespace gleanwell {

// Everything the engine, the list tools and the exports need from a window.
// The Qt window answers with real dialogs; tests and the command-line
// program answer with scripts or the console, so every command runs headless.
class Toolkit
{
public:
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };
    enum class Cursor { Default, Wait };

    virtual ~Toolkit() = default;

    // A modal notice without a title of its own and without an icon.
    virtual Answer messageBox(const QString &text, Buttons buttons = Buttons::Ok) = 0;
    // The box for a page that cannot even start downloading: a stop icon and a title.
    virtual void errorBox(const QString &title, const QString &text) = 0;

    // File dialogs. The filter is written as "Description | pattern".
    // An empty result means the user cancelled.
    virtual QString openFileName(const QString &filter) = 0;
    virtual QString saveFileName(const QString &filter) = 0;

    // Mouse pointer of the main window or of the whole application.
    virtual void setCursor(Cursor cursor) = 0;
};

} // namespace gleanwell
