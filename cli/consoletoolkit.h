#pragma once

#include "engine/toolkit.h"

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
    QString openFileName(const QString &filter) override;
    QString saveFileName(const QString &filter) override;
    void setCursor(Cursor) override {}

    static void printError(const QString &text);
};

} // namespace gleanwell
