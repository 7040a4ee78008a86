#include "rowreader.h"

#include "consoletoolkit.h"
#include "export/csv.h"
#include "pages/textfile.h"
#include "jsonlines.h"
#include "export/rowbuffers.h"

#include <QFileInfo>

#include <cstdio>

namespace gleanwell::cli {

namespace {

constexpr qsizetype kPiece = qsizetype(256) << 10;

// Lines as the readers count them: LF, CR LF or a lone CR end one.
qsizetype countLines(const char *p, qsizetype n)
{
    qsizetype lines = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // In "a\r\nb\rc\n" the CR before LF is passed over, so the count is 3. Text after the last
        // line end is not counted.
        if (p[i] == '\n' || (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n')))
            ++lines;
    }
    return lines;
}

} // namespace

RowReader::RowReader(const QString &path, const QString &name) : m_path(path), m_name(name)
{
    if (m_name.isEmpty())
        m_name = path.isEmpty() || path == QLatin1String("-") ? QStringLiteral("standard input") : path;
}

// A failed open does not set m_failed: the caller has to go by the returned value, not by
// failed().
bool RowReader::open()
{
    bool opened;
    if (m_path.isEmpty() || m_path == QLatin1String("-")) {
        opened = m_file.open(stdin, QIODevice::ReadOnly);
    } else {
        if (QFileInfo(m_path).isDir()) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (it is a folder, not a file)").arg(m_path));
            return false;
        }
        m_file.setFileName(m_path);
        opened = m_file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(m_name, m_file.errorString()));
        return false;
    }
    return true;
}

bool RowReader::fail(const QString &why)
{
    ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(m_name, why));
    // Makes the error final: later calls of next() return false without reading.
    m_failed = true;
    return false;
}

bool RowReader::fill()
{
    // Reads until the buffer holds a piece, or the input ends.
    const qsizetype want = m_buffer.size() + kPiece;
    // A pipe may give fewer bytes than asked, so only a read of 0 bytes counts as the end.
    while (!m_atEnd && m_buffer.size() < want) {
        const qsizetype had = m_buffer.size();
        m_buffer.resize(want);
        const qint64 got = m_file.read(m_buffer.data() + had, want - had);
        if (got < 0) {
            m_buffer.truncate(had);
            return fail(m_file.errorString());
        }
        m_buffer.truncate(had + got);
        if (got == 0)
            m_atEnd = true;
    }
    return true;
}

qsizetype RowReader::rowsEnd() const
{
    // Just past the last line end that ends a row.
    const char *p = m_buffer.constData();
    const qsizetype n = m_buffer.size();
    if (m_atEnd)
        return n;
    // A CR is no place to cut, as its LF may still be unread. Input with lone CRs only is
    // therefore gathered to its end.
    if (m_kind != Kind::Csv) {
        for (qsizetype i = n; i > 0; --i) {
            if (p[i - 1] == '\n')
                return i;
        }
        return 0;
    }
    // For CSV, one outside quotes, read as the CSV reader reads them: a
    // quote opens a field only at its start, and "" inside is one quote.
    qsizetype end = 0;
    // Each scan starts afresh at a row's start, hence outside quotes. With a,"x\ny"\nb (\n being
    // LF) the LF at 4 is quoted and the one at 7 is not, so the result is 8 and "b" waits.
    bool quoted = false;
    bool fieldStart = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && p[i + 1] == '"')
                    ++i;
                else
                    quoted = false;
            }
        } else if (c == '"' && fieldStart) {
            quoted = true;
            fieldStart = false;
        } else if (c == ',' || c == '\r' || c == '\n') {
            fieldStart = true;
            if (c == '\n')
                end = i + 1;
        } else {
            fieldStart = false;
        }
    }
    return end;
}

// True means a piece was read, not that it held rows: one of blank JSON Lines leaves rows empty.
bool RowReader::next(QVector<ResultRow> &rows)
{
    rows.clear();
    if (m_failed)
        return false;
    for (;;) {
        if (!fill())
            return false;
        if (!m_started) {
            m_started = true;
            m_kind = jsonl::startsWithObject(m_buffer) ? Kind::JsonLines
                    : csv::startsWithHeader(m_buffer)  ? Kind::Csv
                                                       : Kind::PlainText;
        }
        // Past this check an ended input has rowsEnd() above 0, so the loop cannot spin at the
        // end.
        if (m_buffer.isEmpty())
            return false;
        const qsizetype end = rowsEnd();
        if (end == 0)
            continue; // one row longer than a piece: read on
        const bool first = m_pieces++ == 0;
        QByteArray piece = m_buffer.left(end);
        m_buffer.remove(0, end);
        const qsizetype lines = countLines(piece.constData(), piece.size());
        if (m_kind == Kind::PlainText) {
            rows.reserve(lineCountHint(piece));
            decodeLines(piece, [&rows](QString &&line) { rows.append(ResultRow::addressOnly(line)); });
        } else if (m_kind == Kind::Csv) {
            // Every piece after the first is read as the rows below the header.
            csv::ParseResult parsed = csv::parse(first ? piece : QByteArray(csv::kHeader) + '\n' + piece);
            if (!parsed.ok()) {
                const qsizetype line = m_linesBefore + parsed.errorLine - (first ? 0 : 1);
                return fail(QStringLiteral("line %1: %2").arg(line).arg(parsed.error));
            }
            rows = std::move(parsed.rows);
        } else {
            jsonl::ParseResult parsed = jsonl::parse(piece);
            if (!parsed.ok()) {
                QString why = parsed.error;
                // Plain text whose first address begins with "{" is taken for JSON Lines.
                if (first && parsed.rows.isEmpty())
                    why += QStringLiteral("; input that begins with \"{\" is read as JSON Lines");
                return fail(QStringLiteral("line %1: %2").arg(m_linesBefore + parsed.errorLine).arg(why));
            }
            rows = std::move(parsed.rows);
        }
        m_linesBefore += lines;
        return true;
    }
}

} // namespace gleanwell::cli
