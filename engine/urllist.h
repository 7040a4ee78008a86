#pragma once

#include <QString>
#include <QStringList>

namespace gleanwell {

class Toolkit;

// The lines of a URL list file as the queue of a harvest takes them.
namespace urllist {

// The filter of the URL-list file dialog.
// A list may also be a spreadsheet's table (listfile.h).
inline constexpr const char *kFilter = "URL lists (*.txt *.csv *.tsv *.xlsx) | *.txt;*.csv;*.tsv;*.xlsx";

// The scheme a line begins with, in lower case: a letter, then letters,
// digits, "+", "-" or ".", then "://" ("ftp", "file"); or "mailto", "file",
// "data" or "javascript" before a colon. Empty when it has none: "host:8080/x"
// is a host and a port.
QString schemeOf(const QString &text);

// The queue entry of one line, spaces at its ends gone: as it stands when it
// has a scheme, else with "http://" in front. Empty for a line that is no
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

} // namespace urllist

} // namespace gleanwell
