#pragma once

#include "frontend/toolkit.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

// Answers the engine's dialogs from a script and records what it was shown.
class ScriptedToolkit final : public gleanwell::Toolkit
{
public:
    QStringList messages;
    QList<QPair<QString, QString>> errorBoxes;
    // For Yes/No and Save/Discard/Cancel questions, in order; No or Cancel when empty.
    QList<Answer> questionAnswers;
    QStringList openAnswers; // file names to give, in order; "" (cancel) when empty
    QStringList saveAnswers;
    QStringList openFilters;
    QStringList saveFilters; // the filters offered, joined with "\n"
    QStringList openTitles;
    QStringList saveTitles;
    QList<int> saveFilterChoices; // which filter the user picks, in order; the first when empty
    Cursor cursor = Cursor::Default;
    int waitCursorCount = 0;

    Answer messageBox(const QString &text, Buttons buttons) override
    {
        messages << text;
        if (buttons == Buttons::YesNo)
            return questionAnswers.isEmpty() ? Answer::No : questionAnswers.takeFirst();
        if (buttons == Buttons::SaveDiscardCancel)
            return questionAnswers.isEmpty() ? Answer::Cancel : questionAnswers.takeFirst();
        return Answer::Ok;
    }
    void errorBox(const QString &title, const QString &text) override { errorBoxes.append({title, text}); }
    QString openFileName(const QString &title, const QString &filter) override
    {
        openTitles << title;
        openFilters << filter;
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString saveFileName(const QString &title, const QStringList &filters, int *chosenFilter) override
    {
        saveTitles << title;
        saveFilters << filters.join(u'\n');
        const int chosen = saveFilterChoices.isEmpty() ? 0 : saveFilterChoices.takeFirst();
        if (chosenFilter)
            *chosenFilter = chosen;
        const QString path = saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        return withExtension(path, filters.value(chosen));
    }
    void setCursor(Cursor c) override
    {
        cursor = c;
        if (c == Cursor::Wait)
            ++waitCursorCount;
    }
};
