#pragma once

#include "run/resultlistmodel.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

namespace gleanwell::cli {

// Reads the rows of INPUT (a file, or standard input) a few megabytes at a
// time, so that a list of millions is never held whole: CSV when it starts
// with the header line, JSON Lines when its first character is "{", else
// plain text with one address per line. Each piece ends where a row ends;
// a row longer than a piece makes the piece as long as the row.
class RowReader final
{
public:
    enum class Kind { PlainText, Csv, JsonLines };

    // path "" or "-": standard input. name: what messages call it, when
    // not its path (a copy of standard input).
    explicit RowReader(const QString &path, const QString &name = QString());

    // False, said on standard error, when the input cannot be opened.
    bool open();
    Kind kind() const { return m_kind; }
    // The next rows, in order; false at the end of the input or on an error
    // (failed() tells; said on standard error with the line).
    bool next(QVector<ResultRow> &rows);
    bool failed() const { return m_failed; }

private:
    bool fill();
    qsizetype rowsEnd() const;
    bool fail(const QString &why);

    QString m_path;
    QString m_name;
    QFile m_file;
    QByteArray m_buffer; // read, not yet made into rows
    bool m_atEnd = false;
    bool m_started = false;
    bool m_failed = false;
    Kind m_kind = Kind::PlainText;
    qsizetype m_linesBefore = 0; // lines of the input before m_buffer
    qsizetype m_pieces = 0;
};

} // namespace gleanwell::cli
