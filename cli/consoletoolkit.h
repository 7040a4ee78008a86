#pragma once

#include "frontend/toolkit.h"

#include <QStringList>

namespace gleanwell {

// The toolkit operations on a console: notices go to standard error, file
// dialogs answer with the names given on the command line.
class ConsoleToolkit final : public Toolkit
{
public:
    QString openAnswer;
    QString saveAnswer;
    QStringList messages; // every notice, in order
    bool printMessages = true;

    Answer messageBox(const QString &text, Buttons buttons) override;
    void errorBox(const QString &title, const QString &text) override;
    QString openFileName(const QString &title, const QString &filter) override;
    QString saveFileName(const QString &title, const QStringList &filters, int *chosenFilter) override;
    void setCursor(Cursor) override { }

    static void printError(const QString &text);
    // Text from pages and servers as it may go to a terminal: control
    // characters (and those that turn text around) become visible escapes,
    // so a page cannot move the cursor, change colours or retitle the window.
    static QString visible(const QString &text);
};

} // namespace gleanwell
