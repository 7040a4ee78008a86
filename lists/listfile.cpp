#include "listfile.h"

#include "pages/textfile.h"
#include "url/urlrules.h"
#include "xlsxreader.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace gleanwell::listfile {

namespace {

constexpr const char kSeparators[] = {';', ',', '\t'};

// A header's words as one lower-case run of letters: "E-Mail Adresse" is
// "emailadresse".
QString headerKey(const QString &cell)
{
    QString key;
    for (QChar c : cell) {
        if (c.isLetter())
            key += c.toLower();
    }
    return key;
}

// Header names, the surest first: a firm's list may have a postal "Address"
// beside its "E-Mail".
int headerRank(const QString &cell, Kind kind)
{
    static const QSet<QString> addressNames = {
            "email",        "emails",      "emailaddress", "emailadresse",      "emailadres",     "mail",
            "mailaddress",  "mailadresse", "correo",       "correoelectronico", "courriel",       "adressemail",
            "adresseemail", "adressemel",  "epost",        "epostadresse",      "indirizzoemail", "posta",
    };
    static const QSet<QString> weakAddressNames = {"address", "adresse", "adres", "direccion", "indirizzo"};
    static const QSet<QString> websiteNames = {
            "url",        "urls",        "website",   "websites", "webseite",   "webseiten",     "homepage",
            "domain",     "domains",     "domäne",    "web",      "www",        "site",          "sites",
            "siteweb",    "sitioweb",    "link",      "links",    "internet",   "webadresse",    "internetadresse",
            "websiteurl", "homepageurl", "paginaweb", "webpage",  "webaddress", "internetseite",
    };
    const QString key = headerKey(cell);
    if (key.isEmpty())
        return 0;
    if (kind == Kind::Websites)
        return websiteNames.contains(key) ? 2 : 0;
    if (addressNames.contains(key))
        return 2;
    return weakAddressNames.contains(key) ? 1 : 0;
}

bool qualifies(const QString &cell, Kind kind)
{
    return kind == Kind::Addresses ? looksLikeAddress(cell) : looksLikeWebsite(cell);
}

// An Excel 97-2003 workbook, or a file with bytes no text holds.
bool isOleFile(const QByteArray &bytes)
{
    return bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

bool looksBinary(const QByteArray &bytes)
{
    const qsizetype n = qMin<qsizetype>(bytes.size(), 64 * 1024);
    qsizetype controls = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        if (b == 0)
            return true;
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v' && b != 0x1B)
            ++controls;
    }
    return controls * 20 > n; // more than 5%
}

bool endsWith(const QString &name, const char *suffix)
{
    return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// The first line of the bytes that is not blank, decoded.
QString firstLine(const QByteArray &bytes)
{
    QString first;
    bool found = false;
    decodeLines(bytes.left(kHeadBytes), [&](QString &&line) {
        if (!found && !line.trimmed().isEmpty()) {
            first = std::move(line);
            found = true;
        }
    });
    return first;
}

// Whether the bytes look like CSV rather than one entry a line: the first
// lines split alike into two or more fields.
bool looksLikeCsv(const QByteArray &bytes, char separator)
{
    if (separator == 0)
        return false;
    const QVector<QStringList> rows = parseCsv(bytes.left(16 * 1024), separator);
    qsizetype sampled = 0;
    qsizetype alike = 0;
    qsizetype width = -1;
    for (const QStringList &row : rows) {
        if (row.size() == 1 && row.at(0).trimmed().isEmpty())
            continue;
        if (width < 0)
            width = row.size();
        if (++sampled > 20)
            break;
        if (row.size() == width)
            ++alike;
    }
    return width >= 2 && alike * 10 >= qMin<qsizetype>(sampled, 20) * 8;
}

// A header line that names a website column.
bool hasWebsiteHeader(const QByteArray &bytes)
{
    const QString line = firstLine(bytes);
    for (char separator : kSeparators) {
        const QStringList fields = line.split(QLatin1Char(separator));
        if (fields.size() < 2)
            continue;
        for (QString field : fields) {
            field = field.trimmed();
            if (field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"'))
                field = field.mid(1, field.size() - 2);
            if (headerRank(field, Kind::Websites) > 0)
                return true;
        }
    }
    return false;
}

void fromTable(ListFile &list, const QVector<QStringList> &rows, Kind kind)
{
    list.table = true;
    const ColumnChoice choice = chooseColumn(rows, kind);
    for (qsizetype i = choice.header ? 1 : 0; i < rows.size(); ++i) {
        const QStringList &row = rows.at(i);
        // Blank lines between rows are no rows of the table.
        bool blankRow = true;
        for (const QString &cell : row) {
            if (!cell.trimmed().isEmpty()) {
                blankRow = false;
                break;
            }
        }
        if (blankRow)
            continue;
        const QString cell = choice.column >= 0 ? row.value(choice.column).trimmed() : QString();
        const bool holds = kind == Kind::Addresses ? cell.contains(u'@') : !cell.isEmpty();
        if (holds)
            list.entries << cell;
        else
            ++list.skippedRows;
    }
}

} // namespace

QString ListFile::notice(Kind kind) const
{
    if (skippedRows == 0)
        return QString();
    const QString what = kind == Kind::Addresses ? QStringLiteral("address") : QStringLiteral("website");
    if (skippedRows == 1)
        return QStringLiteral("1 row of %1 holds no %2").arg(name, what);
    return QStringLiteral("%1 rows of %2 hold no %3").arg(QString::number(skippedRows), name, what);
}

bool looksLikeAddress(const QString &cell)
{
    const qsizetype at = cell.indexOf(u'@');
    return at > 0 && at < cell.size() - 1;
}

bool looksLikeWebsite(const QString &text)
{
    const QString cell = text.trimmed();
    if (cell.isEmpty() || cell.contains(u'@') || cell.contains(u' '))
        return false;
    const QString scheme = urlrules::schemeOf(cell);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    if (!scheme.isEmpty())
        return false;
    // A host name: labels of letters, digits and hyphens, a dot between
    // them, a top-level label of letters; a port and a path may follow.
    qsizetype end = 0;
    while (end < cell.size() && cell.at(end) != u'/' && cell.at(end) != u':')
        ++end;
    const QStringList labels = cell.left(end).split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (QChar c : label) {
            if (!c.isLetterOrNumber() && c != u'-')
                return false;
        }
    }
    const QString top = labels.last();
    if (top.size() < 2)
        return false;
    for (QChar c : top) {
        if (!c.isLetter())
            return top.startsWith(QLatin1String("xn--"));
    }
    return true;
}

QVector<QStringList> parseCsv(const QByteArray &bytes, char separator, QString *error)
{
    QVector<QStringList> rows;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QStringList row;
    QByteArray field;
    while (i < n) {
        field.clear();
        if (p[i] == '"') {
            // Quoted: up to the quote that is not doubled; what follows it up
            // to the separator is kept as it stands.
            const qsizetype quote = i++;
            bool closed = false;
            while (i < n) {
                if (p[i] == '"') {
                    if (i + 1 < n && p[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += p[i++];
            }
            if (!closed && error) {
                // The rest of the file would be one field: the rows in it lost unseen.
                qsizetype line = 1;
                for (qsizetype k = 0; k < quote; ++k)
                    line += p[k] == '\n' || (p[k] == '\r' && (k + 1 == n || p[k + 1] != '\n'));
                *error = QStringLiteral("line %1: the quote that begins a field here is never closed").arg(line);
                return rows;
            }
        }
        while (i < n && p[i] != separator && p[i] != '\n' && p[i] != '\r')
            field += p[i++];
        row << decodeBytes(field.constData(), field.size());
        if (i < n && p[i] == separator) {
            ++i;
            if (i == n)
                row << QString();
            continue;
        }
        // A line end: CR, LF or CR LF.
        if (i < n && p[i] == '\r') {
            ++i;
            if (i < n && p[i] == '\n')
                ++i;
        } else if (i < n && p[i] == '\n') {
            ++i;
        }
        rows << row;
        row.clear();
    }
    if (!row.isEmpty())
        rows << row;
    return rows;
}

char sniffSeparator(const QByteArray &bytes)
{
    const QByteArray head = bytes.left(16 * 1024);
    // The first line that is not blank, split each way (quotes kept whole).
    const QVector<QStringList> rows[] = {parseCsv(head, ';'), parseCsv(head, ','), parseCsv(head, '\t')};
    char best = 0;
    qsizetype bestFields = 1;
    for (int s = 0; s < 3; ++s) {
        for (const QStringList &row : rows[s]) {
            if (row.size() == 1 && row.at(0).trimmed().isEmpty())
                continue;
            if (row.size() > bestFields) {
                bestFields = row.size();
                best = kSeparators[s];
            }
            break;
        }
    }
    return best;
}

ColumnChoice chooseColumn(const QVector<QStringList> &rows, Kind kind)
{
    ColumnChoice choice;
    if (rows.isEmpty())
        return choice;
    qsizetype width = 0;
    for (const QStringList &row : rows)
        width = qMax(width, row.size());
    QVector<qsizetype> hits(width, 0);
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (qualifies(row.at(c), kind))
                ++hits[c];
        }
    }
    // A header that names the column wins; a weak name ("Address") only
    // over a column that holds addresses.
    int bestRank = 0;
    const QStringList &first = rows.at(0);
    for (qsizetype c = 0; c < first.size(); ++c) {
        int rank = headerRank(first.at(c), kind);
        if (rank == 1 && hits.at(c) == 0)
            rank = 0;
        if (rank > bestRank) {
            bestRank = rank;
            choice.column = int(c);
        }
    }
    if (choice.column >= 0) {
        choice.header = true;
        return choice;
    }
    // Else the column where most cells look the part; the first row counts
    // too, unless it is a header (nothing in it looks the part).
    bool firstQualifies = false;
    for (qsizetype c = 0; c < first.size(); ++c) {
        if (qualifies(first.at(c), kind)) {
            ++hits[c];
            firstQualifies = true;
        }
    }
    qsizetype most = 0;
    for (qsizetype c = 0; c < width; ++c) {
        if (hits.at(c) > most) {
            most = hits.at(c);
            choice.column = int(c);
        }
    }
    choice.header = choice.column >= 0 && !firstQualifies;
    return choice;
}

ListFile fromBytes(const QByteArray &bytes, const QString &name, Kind kind)
{
    ListFile list;
    list.name = name;
    if (isOleFile(bytes)) {
        list.error = QStringLiteral("it is an Excel 97-2003 workbook: save it as .xlsx or CSV");
        if (kind == Kind::Addresses || endsWith(name, ".xls"))
            return list;
        list.error.clear();
    }
    if (xlsxreader::looksLikeZip(bytes) && (kind == Kind::Addresses || endsWith(name, ".xlsx"))) {
        const xlsxreader::Sheet sheet = xlsxreader::readFirstSheet(bytes);
        if (!sheet.ok) {
            list.error = endsWith(name, ".xlsx") || kind == Kind::Addresses
                    ? QStringLiteral("not a workbook this program can read: %1").arg(sheet.error)
                    : sheet.error;
            return list;
        }
        fromTable(list, sheet.rows, kind);
        list.ok = true;
        return list;
    }
    if (kind == Kind::Websites && endsWith(name, ".xlsx")) {
        list.error = QStringLiteral("it is no .xlsx workbook");
        return list;
    }
    if (kind == Kind::Addresses && looksBinary(bytes)) {
        list.error = QStringLiteral("it is neither text, CSV nor an .xlsx workbook");
        return list;
    }
    bool csv = false;
    char separator = 0;
    if (endsWith(name, ".tsv")) {
        csv = true;
        separator = '\t';
    } else if (endsWith(name, ".csv")) {
        csv = true;
        separator = sniffSeparator(bytes);
        if (separator == 0)
            separator = ',';
    } else if (kind == Kind::Addresses) {
        separator = sniffSeparator(bytes);
        csv = looksLikeCsv(bytes, separator);
        // A column of its own under a header that names it ("E-Mail").
        if (!csv && separator == 0 && headerRank(firstLine(bytes).trimmed(), Kind::Addresses) == 2) {
            csv = true;
            separator = ',';
        }
    } else {
        separator = sniffSeparator(bytes);
        csv = separator != 0 && hasWebsiteHeader(bytes);
    }
    if (csv) {
        QString error;
        const QVector<QStringList> rows = parseCsv(bytes, separator, &error);
        if (!error.isEmpty()) {
            list.error = error;
            return list;
        }
        fromTable(list, rows, kind);
    } else
        list.entries = decodeLines(bytes);
    list.ok = true;
    return list;
}

bool websitesAsLines(const QByteArray &head, const QString &name)
{
    // As fromBytes() decides: all it looks at lies in the first 64 KB.
    if (endsWith(name, ".xls") && isOleFile(head))
        return false;
    if (endsWith(name, ".xlsx") || endsWith(name, ".csv") || endsWith(name, ".tsv"))
        return false;
    const QByteArray start = head.left(kHeadBytes);
    return sniffSeparator(start) == 0 || !hasWebsiteHeader(start);
}

ListFile read(const QString &path, Kind kind)
{
    ListFile list;
    list.name = QFileInfo(path).fileName();
    if (QFileInfo(path).isDir()) {
        list.error = QStringLiteral("it is a folder, not a file");
        return list;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        list.error = file.errorString();
        return list;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        list.error = file.errorString();
        return list;
    }
    return fromBytes(bytes, list.name, kind);
}

} // namespace gleanwell::listfile
