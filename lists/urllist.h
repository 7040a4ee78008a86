#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

namespace gleanwell {

class Toolkit;

// The lines of a URL list file as the queue of a harvest takes them.
namespace urllist {

// The filter of the URL-list file dialog.
// A list may also be a spreadsheet's table (listfile.h).
inline constexpr const char *kFilter = "URL lists (*.txt *.csv *.tsv *.xlsx) | *.txt;*.csv;*.tsv;*.xlsx";

// The queue entry of one line, spaces at its ends gone: as it stands when it
// has a scheme, else with "http://" in front ("http:" before "//host").
// Empty for a line that is no
// address: empty, blank, or a comment (its first character that is not
// blank is "#").
QString queueEntry(const QString &line);

// An address typed into the single-address dialog as it is downloaded.
QString typedAddressUrl(const QString &typed);

// The queue entries of a list's lines, in order.
QStringList entries(const QStringList &lines);

// The queue entries of the list file at path, plain text or a table
// (listfile.h); false when it could not be read (the user has been told, and
// urls is untouched). notice, when given, receives what was skipped of a
// table ("3 rows of sites.csv hold no website"), or nothing.
bool read(const QString &path, Toolkit &toolkit, QStringList &urls, QString *notice = nullptr);

// The queue entries of a list one at a time, as entries() and read() give
// them: a plain-text file is read a piece at a time, so that a list of any
// length takes little memory; a table (CSV, workbook) or a list already in
// memory is held whole.
class Reader final
{
public:
    // Opens the list file at path as read() reads it; false when it could
    // not be read (the user has been told).
    bool open(const QString &path, Toolkit &toolkit, QString *notice = nullptr);
    // Entries already made (entries(), typedAddressUrl()).
    void setEntries(const QStringList &entries);
    // Back to the first entry; false when the file could not be read again
    // (error() says why).
    bool rewind();
    // The next entry; nothing at the end of the list or when it could not
    // be read further (error() then says why).
    std::optional<QString> next();
    QString error() const { return m_error; }
    // The file's name, for messages.
    QString path() const { return m_file.fileName(); }

private:
    // The next line's bytes; false at the end or on a failure.
    bool nextLine(QByteArray &line);
    bool fill();

    QStringList m_entries; // of a table or of lines given
    qsizetype m_next = 0;
    bool m_streamed = false;
    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // of the first byte not yet taken
    bool m_atStart = true; // a byte-order mark there is skipped
    bool m_atEnd = false; // the file has no more bytes
    QString m_error;
};

} // namespace urllist

} // namespace gleanwell
