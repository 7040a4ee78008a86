#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace gleanwell {

// The text of the first worksheet of an .xlsx workbook, read from the file's
// bytes. Built for files from anywhere: every size and count is bounded
// (entries, their unpacked sizes, rows, columns, text), offsets are checked
// before use, and a workbook past a bound is refused with a reason rather
// than read in part. Numbers come as the text the file stores for them.
namespace xlsxreader {

// An .xlsx (a zip archive) begins with a local file header.
bool looksLikeZip(const QByteArray &bytes);

struct Sheet
{
    bool ok = false;
    QString error; // why the workbook could not be read, for a message
    QVector<QStringList> rows; // row by row from the first; missing cells are empty
};

Sheet readFirstSheet(const QByteArray &bytes);

// The bounds, for tests.
inline constexpr qsizetype kMaxEntries = 4096;
inline constexpr qsizetype kMaxEntrySize = 256 * 1024 * 1024; // unpacked bytes of one part
inline constexpr qsizetype kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;
inline constexpr qsizetype kMaxCells = 8 * 1024 * 1024; // gaps before a cell count too

} // namespace xlsxreader
} // namespace gleanwell
