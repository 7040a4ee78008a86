#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace gleanwell {

// Lists as users keep them: plain text with one entry a line, a CSV export
// of a spreadsheet (";", "," or tab between fields, quotes, a header row or
// none) or an .xlsx workbook (its first sheet). Of a table only one column
// counts: the one its header names, else the one whose cells look the part
// most often; the rows without an entry there are skipped and counted.
namespace listfile {

enum class Kind {
    Addresses, // an external list of e-mail addresses
    Websites, // a URL list
};

struct ListFile
{
    bool ok = false;
    QString error; // why the file was refused, for a message
    QStringList entries; // the lines, or the cells of the chosen column
    bool table = false; // read as CSV or workbook
    qsizetype skippedRows = 0; // rows of a table without an entry
    QString name; // the file's name, for the notice

    // "3 rows of firm.csv hold no address"; empty when none were skipped.
    QString notice(Kind kind) const;
};

// Reads the file at path. Addresses: a binary file that is no .xlsx is
// refused with a reason, an .xls with "save it as .xlsx or CSV".
// Websites: a table only when the name ends in .csv, .tsv or .xlsx or the
// first line is a header that names a website column; else lines.
ListFile read(const QString &path, Kind kind);
// The same for bytes already read; name stands for the file in messages and
// by its ending.
ListFile fromBytes(const QByteArray &bytes, const QString &name, Kind kind);
// Whether read() and fromBytes() take a URL list of this name that begins
// with these bytes (its first 64 KB, or all of it) as plain text, one entry
// a line, rather than as a table or a file they refuse.
bool websitesAsLines(const QByteArray &head, const QString &name);
// How many bytes of a file websitesAsLines() needs to see.
inline constexpr qsizetype kHeadBytes = 64 * 1024;

// The rows of CSV bytes, each field decoded on its own (UTF-8 when valid,
// else Latin-1). A quoted field may hold separators, doubled quotes and line
// ends. A quote never closed sets error (when given) and ends the rows there.
QVector<QStringList> parseCsv(const QByteArray &bytes, char separator, QString *error = nullptr);
// The separator of CSV bytes: the one of ";", "," and tab that splits the
// first line into the most fields; 0 when none splits it.
char sniffSeparator(const QByteArray &bytes);

// The column of a table that holds the entries, and whether its first row
// is a header; column -1 when no column holds any.
struct ColumnChoice
{
    int column = -1;
    bool header = false;
};
ColumnChoice chooseColumn(const QVector<QStringList> &rows, Kind kind);

// Whether a cell looks like an e-mail address or a website, as the column
// is chosen by.
bool looksLikeAddress(const QString &cell);
bool looksLikeWebsite(const QString &cell);

} // namespace listfile
} // namespace gleanwell
