#include "cliapp.h"

#include "consoletoolkit.h"
#include "frontend/counts.h"
#include "export/csv.h"
#include "network/pagedownloader.h"
#include "harvest/harvestengine.h"
#include "harvest/harvestoptions.h"
#include "run/harvestsettings.h"
#include "frontend/inheritedsignals.h"
#include "run/pagerows.h"
#include "pages/pagescanner.h"
#include "run/runcontroller.h"
#include "run/runstate.h"
#include "lists/urllist.h"
#include "lists/listfile.h"
#include "pages/textfile.h"
#include "export/exports.h"
#include "export/saveresult.h"
#include "jsonlines.h"
#include "rowreader.h"
#include "listtools/addresstidy.h"
#include "mail/emailvalidator.h"
#include "listtools/listtools.h"
#include "network/maildomainchecker.h"
#include "listtools/removedups.h"
#include "url/urlrules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <limits>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace gleanwell::cli {

namespace {

// The help: each command's usage, what it does and its options; the whole
// help is all of them, each command's own help its part.
struct CommandHelp
{
    const char *name;
    const char *usage; // the usage lines, from "  gleanwell-cli"
    const char *about; // what it does, in the column after the name
    const char *options; // its own option blocks, for its own help
};

const char *const kNetworkOptions = "Network options of a harvest:\n"
                                    "  -j, --jobs N        pages on the way at once, never two from one host\n"
                                    "                      (default 4, at most 64; 1: one page after another)\n"
                                    "  --user-agent TEXT   the User-Agent sent with each request\n"
                                    "  --proxy URL         an http:// or socks5:// proxy for every page; without\n"
                                    "                      it, http_proxy, https_proxy, all_proxy and no_proxy\n"
                                    "                      are read as curl reads them\n"
                                    "  --no-proxy          no proxy at all, whatever the environment says\n"
                                    "\n"
                                    "Contact pages and politeness of a harvest:\n"
                                    "  --contact-pages     also fetch up to 3 pages of the same site that each\n"
                                    "                      listed page links to whose address or link text\n"
                                    "                      names a contact page (contact, Kontakt, Impressum,\n"
                                    "                      about, ...); their links are not followed, no page\n"
                                    "                      is fetched twice, and robots.txt is obeyed for them\n"
                                    "  --host-delay SECONDS  a pause between two requests to one host (default 0)\n"
                                    "\n"
                                    "Limits on each page of a harvest (a page over a limit counts as failed):\n"
                                    "  --max-time SECONDS  the whole download (default 300)\n"
                                    "  --max-size BYTES    the page's size; K, M and G suffixes (default 256M)\n"
                                    "  --stall SECONDS     time without any data (default 30)\n"
                                    "\n"
                                    "Resuming a stopped harvest:\n"
                                    "  --resume            with -o FILE and the same list: FILE holds the rows of\n"
                                    "                      a run stopped part way (Ctrl-C); the run goes on from\n"
                                    "                      the first page of the list whose rows FILE may not\n"
                                    "                      hold whole and adds the rest, so that FILE ends as one\n"
                                    "                      unbroken run writes it. A FILE that is not such rows\n"
                                    "                      is refused.\n"
                                    "\n";

const char *const kRowOptions = "Rows are CSV with the header \"address,url,status\"; --format jsonl writes\n"
                                "JSON Lines instead, one {\"address\":...,\"url\":...,\"status\":...} object a line.\n";

const char *const kInputText = "INPUT (standard input when absent) is rows as the commands write them (CSV\n"
                               "with its header, or JSON Lines when it begins with \"{\"), or plain text with\n"
                               "one address per line.\n";

const char *const kOutputText = "Output goes to standard output unless -o FILE is given. A long option takes\n"
                                "its value after a space or after \"=\" (--format=jsonl).\n";

const char *const kExitCodes = "Exit codes: 0 done, 1 a file could not be read or written, 2 usage,\n"
                               "130 cancelled (Ctrl-C).\n";

const CommandHelp kCommands[] = {
        {"harvest",
         "  gleanwell-cli harvest [LISTFILE] [--url ADDRESS] [--tidy] [-o FILE] [-j N] [NETWORK]\n"
         "                        [LIMITS] [--format csv|jsonl]\n"
         "                        [--contact-pages] [--host-delay SECONDS] [--resume]\n",
         "harvest  downloads every page of LISTFILE (one address per line; standard\n"
         "         input when absent), or the one page given with --url, and lists\n"
         "         every address found with its page and status. LISTFILE may also\n"
         "         be a spreadsheet's list: a .csv, .tsv or .xlsx file, or one whose\n"
         "         first line is a header such as \"Firma;Website\"; its website\n"
         "         column (URL, Website, Webseite, Homepage, Domain, ...) is read.\n",
         "  --url ADDRESS       harvest this one page instead of a list\n"
         "  --tidy              tidy the rows as the tidy command does\n"
         "  -o, --output FILE   write the rows to FILE\n"
         "  --format csv|jsonl  the format of the rows\n"
         "\n"},
        {"scan",
         "  gleanwell-cli scan PAGEFILE [--url URL] [--tidy] [-o FILE]\n"
         "                     [--format csv|jsonl]\n",
         "scan     lists the addresses of a page already on disk.\n",
         "  --url URL           the page's address, written as its source\n"
         "  --tidy              tidy the rows as the tidy command does\n"
         "  -o, --output FILE   write the rows to FILE\n"
         "  --format csv|jsonl  the format of the rows\n"
         "\n"},
        {"tidy", "  gleanwell-cli tidy [INPUT] [-o FILE] [--format csv|jsonl]\n",
         "tidy     turns each word into the addresses it holds (\"<a@b.org>,\" gives\n"
         "         a@b.org; two in one word give two rows); a word without one goes,\n"
         "         failed pages stay. --tidy on harvest and scan tidies their rows.\n",
         "  -o, --output FILE   write the rows to FILE\n"
         "  --format csv|jsonl  the format of the rows\n"
         "\n"},
        {"dedup", "  gleanwell-cli dedup [INPUT] [--external FILE] [-o FILE] [--format csv|jsonl]\n",
         "dedup    removes repeated addresses, ignoring letter case: the first row of\n"
         "         each stays, with its page and status. With --external the\n"
         "         addresses of FILE come first, as FILE writes them, and are merged\n"
         "         in: one that INPUT holds too takes the page and status of its\n"
         "         first row there. FILE may be plain text (one address a line), a\n"
         "         CSV or an .xlsx workbook (its address column: E-Mail, Email,\n"
         "         Mail, Address, ..., else the one whose cells hold \"@\"); its rows\n"
         "         without an address are counted on standard error.\n",
         "  --external FILE     the list to merge in first\n"
         "  -o, --output FILE   write the rows to FILE\n"
         "  --format csv|jsonl  the format of the rows\n"
         "\n"},
        {"verify",
         "  gleanwell-cli verify [INPUT] [--valid-only] [--mx] [--dns-server ADDRESS]\n"
         "                       [-o FILE] [--format csv|jsonl]\n",
         "verify   marks each address Valid or InValid as its status, its page kept,\n"
         "         by today's rules and the system's public suffix list;\n"
         "         --valid-only keeps the valid. --mx also asks DNS whether each\n"
         "         domain receives mail (its MX records and their servers' A or\n"
         "         AAAA records, else its own): no mail server, no usable mail\n"
         "         server, a domain that does not exist or a null MX makes its\n"
         "         addresses InValid, said on standard error, one line a domain. A\n"
         "         lookup that fails or takes over 5 s leaves them Valid and names\n"
         "         the domain as unchecked; a server silent for 64 lookups in a row\n"
         "         is given up on, in one line. --dns-server ADDRESS asks that\n"
         "         server (IP, IP:PORT or [IPv6]:PORT) instead of the system's.\n"
         "         Only DNS is asked, no mail server: one that takes mail may still\n"
         "         refuse a mailbox.\n",
         "  --valid-only        keep the valid rows only\n"
         "  --mx                also ask DNS whether each domain receives mail\n"
         "  --dns-server ADDRESS  the DNS server to ask, with --mx\n"
         "  -o, --output FILE   write the rows to FILE\n"
         "  --format csv|jsonl  the format of the rows\n"
         "\n"},
        {"export", "  gleanwell-cli export (--text FILE | --xls FILE | --xlsx FILE) [INPUT]\n",
         "export   writes the addresses as a text file or a workbook (.xls, .xlsx).\n"
         "         A workbook keeps its heading in view and has a filter over its\n"
         "         rows.\n",
         "  --text FILE         one address a line\n"
         "  --xls FILE          an Excel 97-2003 workbook\n"
         "  --xlsx FILE         an Excel workbook\n"
         "\n"},
};

// The whole help, of every command.
QByteArray wholeHelp()
{
    QByteArray help = "Usage:\n";
    for (const CommandHelp &c : kCommands)
        help += c.usage;
    help += '\n';
    for (const CommandHelp &c : kCommands)
        help += c.about;
    help += '\n';
    help += kNetworkOptions;
    help += kRowOptions;
    help += kInputText;
    help += kOutputText;
    help += kExitCodes;
    return help;
}

// One command's own help.
QByteArray commandHelp(const QString &command)
{
    for (const CommandHelp &c : kCommands) {
        if (command != QLatin1String(c.name))
            continue;
        QByteArray help = QByteArray("Usage:\n") + c.usage + '\n' + c.about + '\n' + "Options:\n" + c.options;
        const bool writesRows = command != QLatin1String("export");
        if (command == QLatin1String("harvest"))
            help += kNetworkOptions;
        if (writesRows)
            help += kRowOptions;
        if (command != QLatin1String("harvest") && command != QLatin1String("scan"))
            help += kInputText;
        if (writesRows)
            help += kOutputText;
        help += kExitCodes;
        return help;
    }
    return wholeHelp();
}

// The command being run, for the hint that follows a usage error.
QString g_command;

// What is wrong, and where to read more: the whole help only for --help.
int usageError(const QString &why)
{
    ConsoleToolkit::printError(why);
    const QString hint = g_command.isEmpty() ? QStringLiteral("Try 'gleanwell-cli --help'")
                                             : QStringLiteral("Try 'gleanwell-cli %1 --help'").arg(g_command);
    std::fputs(qPrintable(hint + u'\n'), stderr);
    return UsageError;
}

enum class RowFormat { Csv, JsonLines };
using End = HarvestEngine::End;

struct Options
{
    QString command;
    QStringList positional;
    QString url;
    bool urlGiven = false;
    QString output;
    RowFormat format = RowFormat::Csv;
    QString external;
    bool validOnly = false;
    bool tidy = false;
    QString textFile, xlsFile, xlsxFile;
    // A harvest's jobs, limits, User-Agent, contact pages and host delay;
    // its proxy is read from the three below when the run starts.
    HarvestOptions harvest;
    bool resume = false;
    QString proxy;
    bool proxyGiven = false;
    bool noProxy = false;
    bool mx = false;
    QString dnsServer;
    bool dnsServerGiven = false;
};

// The options of a harvest started now: those given, and the proxy the
// environment names unless --proxy or --no-proxy said otherwise.
HarvestOptions harvestOptions(const Options &o)
{
    HarvestOptions options = o.harvest;
    if (!o.noProxy)
        options.proxy = ProxySettings::fromEnvironment();
    if (o.proxyGiven)
        options.proxy.setProxy(o.proxy, nullptr); // checked with the options
    return options;
}

// "30", "0.5": milliseconds, or -1 when it is not a number of seconds we take.
int parseSeconds(const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 1e6)
        return -1;
    return qMax(1, int(seconds * 1000 + 0.5));
}

// "1000", "64K", "256M", "2G" (also with a B after them): bytes, or -1.
qint64 parseSize(const QString &text)
{
    QString digits = text.trimmed().toUpper();
    if (digits.endsWith(u'B') && digits.size() > 1)
        digits.chop(1); // "1048576B", "256MB"
    int shift = 0;
    if (digits.endsWith(u'K'))
        shift = 10;
    else if (digits.endsWith(u'M'))
        shift = 20;
    else if (digits.endsWith(u'G'))
        shift = 30;
    if (shift)
        digits.chop(1);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value <= 0 || value > (std::numeric_limits<qint64>::max() >> shift))
        return -1;
    return value << shift;
}

// Reads INPUT, or standard input for "-" or nothing.
bool readInput(const QString &path, QByteArray &bytes)
{
    if (path.isEmpty() || path == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            ConsoleToolkit::printError(QStringLiteral("could not read standard input (%1)").arg(in.errorString()));
            return false;
        }
        bytes = in.readAll();
    } else {
        if (QFileInfo(path).isDir()) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (it is a folder, not a file)").arg(path));
            return false;
        }
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(path, in.errorString()));
            return false;
        }
        bytes = in.readAll();
        if (in.error() != QFileDevice::NoError) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(path, in.errorString()));
            return false;
        }
    }
    return true;
}

// The command's one INPUT (or standard input): Done, or the exit code.
int readOneInput(const Options &o, QByteArray &bytes)
{
    if (o.positional.size() > 1)
        return usageError(QStringLiteral("%1 takes one input").arg(o.command));
    return readInput(o.positional.value(0), bytes) ? Done : FileError;
}

// Takes rows as they are made; false when they could not be written.
using RowSink = std::function<bool(const QVector<ResultRow> &rows)>;

// Writes the rows that `produce` makes, as it makes them, to -o FILE (whole
// or not at all) or to standard output, so that no list is ever held whole.
// `produce` returns false when it failed (and said why): nothing is written
// to a file then. Done, or the exit code.
int streamRows(const Options &o, const std::function<bool(const RowSink &)> &produce,
               const QByteArray &kept = QByteArray())
{
    const bool toStandardOutput = o.output.isEmpty() || o.output == QLatin1String("-");
    bool started = !kept.isEmpty();
    bool writeFailed = false;
    // The CSV header goes out with the first rows, or alone at the end.
    const auto bytesOf = [&o, &started](const QVector<ResultRow> &rows) {
        const bool header = !started && o.format == RowFormat::Csv;
        started = true;
        return o.format == RowFormat::JsonLines ? jsonl::write(rows) : csv::write(rows, header);
    };
    if (toStandardOutput) {
        const auto write = [&](const QVector<ResultRow> &rows) {
            const QByteArray bytes = bytesOf(rows);
            if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size())) {
                writeFailed = true;
                return false;
            }
            return true;
        };
        const bool produced = produce([&](const QVector<ResultRow> &rows) { return rows.isEmpty() || write(rows); });
        if (produced && !started)
            write({});
        if (writeFailed || std::fflush(stdout) != 0) {
            ConsoleToolkit::printError(QStringLiteral("could not write standard output"));
            return FileError;
        }
        return produced ? Done : FileError;
    }
    bool called = false;
    bool produced = false;
    const SaveResult saved = saveWhole(o.output, [&](QIODevice &file) {
        called = true;
        const auto write = [&](const QVector<ResultRow> &rows) {
            const QByteArray bytes = bytesOf(rows);
            writeFailed = writeFailed || file.write(bytes) != bytes.size();
            return !writeFailed;
        };
        // The rows kept of a stopped run, for --resume, come first.
        writeFailed = !kept.isEmpty() && file.write(kept) != kept.size();
        produced = !writeFailed
                && produce([&](const QVector<ResultRow> &rows) { return rows.isEmpty() || write(rows); });
        return produced && (started || write({}));
    });
    if (called && !produced && !writeFailed)
        return FileError; // the input could not be read, and that was said
    if (!saved.ok) {
        ConsoleToolkit::printError(QStringLiteral("could not write %1 (%2)").arg(o.output, saved.error));
        return FileError;
    }
    return Done;
}

// The rows of INPUT: JSON Lines when its first character is "{", CSV when
// it starts with the header line, else plain text with one address per
// line. False, said on standard error, when a line of JSON Lines is no row
// or a quoted CSV field is never closed.
bool parseRows(const Options &o, const QByteArray &bytes, QVector<ResultRow> &rows)
{
    const QString input = o.positional.value(0);
    const QString name = input.isEmpty() || input == QLatin1String("-") ? QStringLiteral("standard input") : input;
    if (!jsonl::startsWithObject(bytes)) {
        csv::ParseResult parsed = csv::parse(bytes);
        if (!parsed.ok()) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (line %2: %3)")
                                               .arg(name, QString::number(parsed.errorLine), parsed.error));
            return false;
        }
        rows = std::move(parsed.rows);
        return true;
    }
    jsonl::ParseResult parsed = jsonl::parse(bytes);
    if (!parsed.ok()) {
        QString why = parsed.error;
        // Plain text whose first address begins with "{" is taken for JSON Lines.
        if (parsed.rows.isEmpty())
            why += QStringLiteral("; input that begins with \"{\" is read as JSON Lines");
        ConsoleToolkit::printError(
                QStringLiteral("could not read %1 (line %2: %3)").arg(name, QString::number(parsed.errorLine), why));
        return false;
    }
    rows = std::move(parsed.rows);
    return true;
}

// Rows read as input enter the lists as a harvest would have left them: all
// rows in the result list, the found addresses in the address list.
void loadRows(RunState &state, const QVector<ResultRow> &rows)
{
    state.resultRows().setRows(rows);
    if (std::none_of(rows.cbegin(), rows.cend(), [](const ResultRow &r) { return r.isFailedPage(); })) {
        state.addressRows().setRows(rows); // shared, not copied
        return;
    }
    QVector<ResultRow> addresses;
    addresses.reserve(rows.size());
    for (const ResultRow &r : rows) {
        if (!r.isFailedPage())
            addresses.append(r);
    }
    state.addressRows().setRows(std::move(addresses));
}

// Ctrl-C reaches the event loop through a pipe.
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Whether a signal came since last asked.
bool signalled()
{
    char c;
    bool any = false;
    while (g_signalPipe[0] >= 0 && ::read(g_signalPipe[0], &c, 1) == 1)
        any = true;
    return any;
}

// Signals reach the event loop through the pipe from here on.
void catchSignals()
{
    if (g_signalPipe[0] >= 0 || ::pipe(g_signalPipe) != 0)
        return;
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        catchUnlessIgnored(sig, onSignal);
}

// Where a harvest with --resume goes on: the rows of -o FILE up to the first
// page of the list whose rows may not all be there, and that page's place in
// the list.
struct ResumePoint
{
    bool ok = false;
    QString error; // why FILE is no such run's rows
    QByteArray kept; // FILE's bytes before that page's rows
    qsizetype firstPage = 0; // in the queue entries
    QStringList contactPages; // the pages of the kept rows that are not of the list
};

// The pages of a harvest are written in the list's order, each page's rows
// (its addresses, or its one failed-page row) under its own URL, then the
// rows of its contact pages under theirs; a page that was stopped may have
// only some of its rows, and its contact pages none. So the last page of the
// list with rows in FILE is done again, and everything from its first row
// on is written afresh; the rows before it are as one unbroken run writes
// them. A contact page's URL is never one of the list (those are never
// visited as contact pages), which tells its rows from the next page's.
// Tidied rows may leave a page with none at all (its words held no address):
// then the rows may go on with any later page of the list.
// The list is read from its first entry on, as far as the rows go; `listed`
// tells whether a URL is one of its entries.
ResumePoint resumePoint(const QByteArray &bytes, RowFormat format, urllist::Reader &list,
                        const std::function<bool(const QString &)> &listed, bool contactPages, bool tidied)
{
    ResumePoint point;
    if (bytes.isEmpty()) {
        point.ok = true;
        return point;
    }
    QVector<ResultRow> rows;
    if (format == RowFormat::Csv) {
        if (!csv::startsWithHeader(bytes)) {
            point.error = QStringLiteral("it does not begin with the header line \"%1\"").arg(csv::kHeader);
            return point;
        }
        csv::ParseResult parsed = csv::parse(bytes);
        if (!parsed.ok()) {
            point.error = QStringLiteral("line %1: %2").arg(parsed.errorLine).arg(parsed.error);
            return point;
        }
        rows = std::move(parsed.rows);
    } else {
        jsonl::ParseResult parsed = jsonl::parse(bytes);
        if (!parsed.ok()) {
            point.error = QStringLiteral("line %1: %2").arg(parsed.errorLine).arg(parsed.error);
            return point;
        }
        rows = std::move(parsed.rows);
    }
    const auto written = [format](const QVector<ResultRow> &some) {
        return format == RowFormat::JsonLines ? jsonl::write(some) : csv::write(some, true);
    };
    // Written as this program writes rows, or not written by it.
    if (written(rows) != bytes) {
        point.error = format == RowFormat::Csv
                ? QStringLiteral("it is not CSV rows as a harvest writes them (is it another format?)")
                : QStringLiteral("it is not JSON Lines as a harvest writes them (is it another format?)");
        return point;
    }
    qsizetype page = -1; // the last page of the list the rows so far reach
    qsizetype group = -1; // the first of the pages in a row those rows may belong to
    QString pageUrl;
    // Entries as rows name them: without a password, a NUL as "%00".
    const auto nextEntry = [&list]() -> std::optional<QString> {
        std::optional<QString> entry = list.next();
        if (entry)
            *entry = urlrules::shown(*entry);
        return entry;
    };
    std::optional<QString> upcoming = nextEntry(); // the page after it
    const auto advance = [&] {
        ++page;
        pageUrl = *std::exchange(upcoming, nextEntry());
    };
    qsizetype pageFirstRow = 0; // the first row of the group
    bool inContactPages = false;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString &url = rows.at(r).url;
        if (page >= 0 && !inContactPages && url == pageUrl)
            continue;
        // A page of the list is never a contact page: rows of one go on below.
        if (contactPages && page >= 0 && !listed(url)) {
            if (!inContactPages || rows.at(r - 1).url != url)
                point.contactPages << url;
            inContactPages = true;
            continue;
        }
        // The rows of one URL on lines in a row cannot be told apart: they
        // count as the first one's until another URL comes, and that one's
        // page is the next after them all.
        const qsizetype expectedPage = page + 1;
        const std::optional<QString> expected = upcoming;
        if (page >= 0 && !inContactPages) {
            while (upcoming && *upcoming == pageUrl)
                advance();
        }
        if (tidied) {
            while (upcoming && *upcoming != url)
                advance();
        }
        if (upcoming && url == *upcoming) {
            advance();
            group = page;
            pageFirstRow = r;
            inContactPages = false;
            continue;
        }
        const QString from = url.isEmpty() ? QStringLiteral("no page") : url;
        point.error = expected
                ? QStringLiteral("row %1 comes from %2, where page %3 of the list, %4, was next")
                          .arg(QString::number(r + 1), from, QString::number(expectedPage + 1), *expected)
                : QStringLiteral("row %1 comes from %2, after the last page of the list")
                          .arg(QString::number(r + 1), from);
        return point;
    }
    if (page < 0) {
        point.kept = written({}); // the header alone
        point.ok = true;
        return point;
    }
    point.firstPage = group;
    point.kept = written(rows.mid(0, pageFirstRow));
    // The contact pages of the page done again are its own to find again.
    QSet<QString> again;
    for (qsizetype r = pageFirstRow; r < rows.size(); ++r)
        again.insert(rows.at(r).url);
    point.contactPages.removeIf([&again](const QString &url) { return again.contains(url); });
    point.ok = true;
    return point;
}

// Reads -o FILE of a stopped run for --resume: where the run goes on.
// A FILE that is not there yet holds nothing done.
bool readResumePoint(const Options &o, urllist::Reader &list, const std::function<bool(const QString &)> &listed,
                     ResumePoint &point)
{
    QByteArray bytes;
    if (QFileInfo::exists(o.output) && !QFileInfo(o.output).isFile()) {
        // A pipe or a device would be read until it ends, which it may never do.
        ConsoleToolkit::printError(
                QStringLiteral("cannot resume: %1 is not a file that the rows of a stopped run were saved in")
                        .arg(o.output));
        return false;
    }
    if (QFileInfo::exists(o.output)) {
        QFile file(o.output);
        if (!file.open(QIODevice::ReadOnly)) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(o.output, file.errorString()));
            return false;
        }
        bytes = file.readAll();
    }
    point = resumePoint(bytes, o.format, list, listed, o.harvest.contactPages, o.tidy);
    if (!point.ok) {
        ConsoleToolkit::printError(
                QStringLiteral("cannot resume: %1 does not hold the rows of a harvest of this list (%2)")
                        .arg(o.output, point.error));
        return false;
    }
    return true;
}

int harvest(const Options &o)
{
    if (o.positional.size() > 1)
        return usageError(QStringLiteral("harvest takes one list file"));
    if (o.urlGiven && !o.positional.isEmpty())
        return usageError(QStringLiteral("give a list file or --url, not both"));
    if (o.urlGiven && o.url.isEmpty())
        return usageError(QStringLiteral("--url needs an address"));
    if (o.resume && (o.output.isEmpty() || o.output == QLatin1String("-")))
        return usageError(QStringLiteral("--resume needs -o FILE, the rows of the stopped run"));
    if (o.resume && o.urlGiven)
        return usageError(QStringLiteral("--resume goes on with a list, not --url"));

    // Where the rows go is looked at first: a harvest must not end with
    // nowhere to put what it found.
    if (!o.output.isEmpty() && o.output != QLatin1String("-")) {
        const QString problem = outputProblem(o.output);
        if (!problem.isEmpty()) {
            ConsoleToolkit::printError(QStringLiteral("could not write %1 (%2)").arg(o.output, problem));
            return FileError;
        }
    }
    ConsoleToolkit toolkit;
    // A plain-text list file is read as the run goes, never held whole; a
    // table, standard input or --url is.
    const auto list = std::make_shared<urllist::Reader>();
    if (o.urlGiven) {
        list->setEntries({urllist::typedAddressUrl(o.url)});
    } else {
        const QString listPath = o.positional.value(0);
        if (listPath.isEmpty() || listPath == QLatin1String("-")) {
            QByteArray bytes;
            if (!readInput(QString(), bytes))
                return FileError;
            const listfile::ListFile read
                    = listfile::fromBytes(bytes, QStringLiteral("standard input"), listfile::Kind::Websites);
            list->setEntries(urllist::entries(read.entries));
            if (!read.notice(listfile::Kind::Websites).isEmpty())
                ConsoleToolkit::printError(read.notice(listfile::Kind::Websites));
        } else {
            QString notice;
            if (!list->open(listPath, toolkit, &notice))
                return FileError;
            if (!notice.isEmpty())
                ConsoleToolkit::printError(notice);
        }
    }
    // A first pass over the list: its length, for the progress, and with
    // contact pages the 8-byte marks of its pages (a contact link may name a
    // page further down, which is then not visited as a contact page).
    qsizetype length = 0;
    std::vector<quint64> visitedBefore;
    std::vector<quint64> listedUrls; // for --resume with contact pages: the entries as they are
    const auto urlHash = [](const QString &url) { return quint64(qHash(url, QHashSeed::globalSeed())); };
    const auto readFailed = [&list, &toolkit] {
        toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(list->path(), list->error()),
                           Toolkit::Buttons::Ok);
        return FileError;
    };
    while (const std::optional<QString> entry = list->next()) {
        ++length;
        if (o.harvest.contactPages)
            visitedBefore.push_back(HarvestEngine::visitHash(*entry));
        if (o.harvest.contactPages && o.resume)
            listedUrls.push_back(urlHash(urlrules::shown(*entry))); // as rows name it
    }
    if (!list->error().isEmpty() || !list->rewind())
        return readFailed();
    std::sort(listedUrls.begin(), listedUrls.end());

    ResumePoint resumed;
    if (o.resume) {
        const auto listed = [&](const QString &url) {
            return std::binary_search(listedUrls.cbegin(), listedUrls.cend(), urlHash(url));
        };
        if (!readResumePoint(o, *list, listed, resumed))
            return FileError;
        // The pages the stopped run had visited: those of the list before
        // where it goes on (marked above), and its contact pages.
        for (const QString &url : std::as_const(resumed.contactPages))
            visitedBefore.push_back(HarvestEngine::visitHash(url));
        if (!list->error().isEmpty() || !list->rewind())
            return readFailed();
        for (qsizetype skipped = 0; skipped < resumed.firstPage && list->next(); ++skipped) { }
        if (!list->error().isEmpty())
            return readFailed();
        length -= resumed.firstPage;
    }

    // From here on a signal stops the run like Cancel: the rows so far are
    // kept.
    bool cancelled = false;
    catchSignals();

    const HarvestOptions options = harvestOptions(o);
    HarvestEngine engine([&options] {
        auto downloader = std::make_unique<PageDownloader>();
        options.applyTo(*downloader);
        return downloader;
    });
    engine.setOptions(options);
    engine.setVisitedBefore(std::move(visitedBefore));

    // On a terminal, one line redrawn a few times a second and each second
    // for the clock; a summary that stays at the end.
    const bool terminal = ::isatty(STDERR_FILENO);
    QElapsedTimer lastDrawn;
    const auto draw = [&engine, &lastDrawn](bool always) {
        if (!always && lastDrawn.isValid() && lastDrawn.elapsed() < 100)
            return;
        lastDrawn.start();
        const HarvestEngine::Progress p = engine.progress();
        const QByteArray line = QStringLiteral("\r\033[K%1/%2, %3, %4 failed, %5")
                                        .arg(QLocale(QLocale::English).toString(qlonglong(p.done)))
                                        .arg(counted(p.total, "page", "pages"))
                                        .arg(counted(p.addresses, "address", "addresses"))
                                        .arg(QLocale(QLocale::English).toString(qlonglong(p.failed)))
                                        .arg(clockText(p.elapsedMs))
                                        .toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    };
    QTimer clockTick;
    if (terminal) {
        QObject::connect(&engine, &HarvestEngine::progressChanged, &engine, [draw] { draw(false); });
        QObject::connect(&clockTick, &QTimer::timeout, &engine, [draw] { draw(true); });
        clockTick.start(1000);
    }

    // The rows go out as the pages are handed over, and a failed page's
    // line with them: nothing waits for the end of the list.
    const RowSink *out = nullptr;
    const bool toStandardOutput = o.output.isEmpty() || o.output == QLatin1String("-");
    bool outputFailed = false;
    // Into a file, a stopped run keeps the rows of the list's pages in order
    // up to the first page it did not finish (that page's rows so far
    // included), not those of pages after a gap: such a file is where
    // --resume goes on from.
    const bool gaplessRows = !toStandardOutput;
    qsizetype nextListed = 0;
    bool rowsEnded = false;
    const auto write = [&](const QVector<ResultRow> &found) {
        if (outputFailed || rowsEnded || found.isEmpty())
            return;
        if (!(*out)(o.tidy ? tidyRows(found) : found) || (toStandardOutput && std::fflush(stdout) != 0)) {
            outputFailed = true;
            engine.cancel();
        }
    };
    QObject::connect(&engine, &HarvestEngine::rowsFound, &engine,
                     [&](const HarvestedPage &page) { write(PageRows::addressRows(page.scan.addresses, page.url)); });
    QObject::connect(&engine, &HarvestEngine::pageDone, &engine, [&](const HarvestedPage &page) {
        const PageRows rows = PageRows::of(page);
        if (!rows.failure.isEmpty()) {
            const QString failedLine = QStringLiteral("Black Listed URL: %1 (%2)").arg(page.url, rows.failure);
            const QByteArray bytes = (terminal ? QByteArray("\r\033[K") : QByteArray())
                    + ConsoleToolkit::visible(failedLine).toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        }
        if (o.urlGiven && page.result.status == DownloadResult::Status::NotStarted)
            toolkit.errorBox(QString(),
                             QStringLiteral("Error: %1\r\n%2").arg(page.result.errorCode).arg(page.result.detail));
        if (gaplessRows && page.followedFrom.isEmpty()) {
            if (page.index != nextListed)
                rowsEnded = true; // a page before it was dropped
            nextListed = page.index + 1;
        }
        if (rowsEnded)
            return;
        write(rows.rows);
        if (gaplessRows && page.scan.stopped)
            rowsEnded = true; // after its rows so far
    });
    End end = End::Done;
    QString runError;
    QObject::connect(&engine, &HarvestEngine::finished, &engine, [&](End how, const QString &message) {
        end = how;
        runError = message;
        QCoreApplication::quit();
    });

    // Without the pipe (no file left for it) a signal ends the program as usual.
    std::optional<QSocketNotifier> notifier;
    if (g_signalPipe[0] >= 0) {
        notifier.emplace(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&*notifier, &QSocketNotifier::activated, &engine, [&] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
            cancelled = true;
            engine.cancel();
        });
    }

    // -o FILE is written through a file of its own beside FILE, renamed over
    // it at the end, also when a signal stopped the run.
    const int written = streamRows(
            o,
            [&](const RowSink &rowSink) {
                out = &rowSink;
                engine.start(
                        [list](QString *error) {
                            std::optional<QString> entry = list->next();
                            if (!entry && !list->error().isEmpty())
                                *error = QStringLiteral("could not read %1 (%2)").arg(list->path(), list->error());
                            return entry;
                        },
                        o.urlGiven ? 1 : options.jobs, length);
                QCoreApplication::exec();
                out = nullptr;
                return !outputFailed;
            },
            resumed.kept);
    clockTick.stop();
    if (terminal) {
        const HarvestEngine::Progress p = engine.progress();
        QString summary = QStringLiteral("%1, %2, %3 failed in %4")
                                  .arg(counted(p.done, "page", "pages"), counted(p.addresses, "address", "addresses"),
                                       QLocale(QLocale::English).toString(qlonglong(p.failed)), clockText(p.elapsedMs));
        // Stopped: how far down the list it came, and how to go on.
        if (end == End::Cancelled) {
            const QLocale english(QLocale::English);
            summary += QStringLiteral("; stopped after %1 of %2 pages of the list")
                               .arg(english.toString(qlonglong(resumed.firstPage + engine.listedCompleted())),
                                    english.toString(qlonglong(resumed.firstPage + length)));
            if (!toStandardOutput)
                summary += QStringLiteral(" (--resume goes on from there)");
        }
        const QByteArray line = ("\r\033[K" + summary + "\n").toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    }
    // A signal while the rows were written: they are all out, and the run
    // still counts as stopped.
    if (signalled())
        cancelled = true;
    if (written != Done)
        return written;
    if (end == End::Failed) {
        // Written after the rows: the rows found before the failure are kept.
        ConsoleToolkit::printError(runError);
        return FileError;
    }
    return cancelled ? Cancelled : Done;
}

int scan(const Options &o)
{
    if (o.positional.size() != 1)
        return usageError(QStringLiteral("scan takes one page file"));
    const QString page = o.positional.at(0);
    const QFileInfo info(page);
    QFile probe(page);
    if (info.isDir() || !probe.open(QIODevice::ReadOnly)) {
        ConsoleToolkit::printError(
                QStringLiteral("could not read %1 (%2)")
                        .arg(page, info.isDir() ? QStringLiteral("it is a folder, not a file") : probe.errorString()));
        return FileError;
    }
    probe.close();
    // A page of millions of addresses never sits whole in memory: its rows
    // go out as the scanner finds them.
    const QString url = o.urlGiven ? urlrules::shown(o.url) : page;
    return streamRows(o, [&](const RowSink &out) {
        bool written = true;
        const PageScan scanned
                = PageScanner::scan(page, true, QString(), PageScanner::StopCheck(), [&](QStringList &&addresses) {
                      if (!written)
                          return;
                      const QVector<ResultRow> rows = PageRows::addressRows(addresses, url);
                      written = out(o.tidy ? tidyRows(rows) : rows);
                  });
        // The addresses went out as they were found: what is left is the
        // failed-page row of a page without any.
        const PageRows rest = PageRows::of(url, scanned);
        if (written && !rest.rows.isEmpty())
            written = out(o.tidy ? tidyRows(rest.rows) : rest.rows);
        return written;
    });
}

// The rows of the command's one INPUT (or standard input), a piece at a
// time; null, said on standard error, when it cannot be read.
std::unique_ptr<RowReader> openInput(const Options &o, int &code)
{
    code = Done;
    if (o.positional.size() > 1) {
        code = usageError(QStringLiteral("%1 takes one input").arg(o.command));
        return nullptr;
    }
    auto reader = std::make_unique<RowReader>(o.positional.value(0));
    if (!reader->open()) {
        code = FileError;
        return nullptr;
    }
    return reader;
}

int tidy(const Options &o)
{
    int code;
    const std::unique_ptr<RowReader> input = openInput(o, code);
    if (!input)
        return code;
    return streamRows(o, [&](const RowSink &out) {
        QVector<ResultRow> rows;
        while (input->next(rows)) {
            if (!out(tidyRows(rows)))
                return false;
        }
        return !input->failed();
    });
}

// The rest of a dedup with an external list: its entries, which come first,
// wait for the pages of their rows in INPUT, so the rows of INPUT that stay
// are held until it has been read.
bool mergeExternal(RowReader &input, DuplicateFilter &seen, QVector<ResultRow> &external,
                   QHash<QString, qsizetype> &waiting, const RowSink &out)
{
    QVector<ResultRow> later;
    QVector<ResultRow> rows;
    while (input.next(rows)) {
        for (const ResultRow &row : std::as_const(rows)) {
            if (row.isFailedPage())
                continue;
            if (seen.firstSeen(row.address)) {
                later.append(row);
            } else if (!waiting.isEmpty()) {
                const auto it = waiting.constFind(row.address.toCaseFolded());
                if (it != waiting.cend()) {
                    ResultRow &merged = external[it.value()];
                    merged.url = row.url;
                    merged.hasUrl = row.hasUrl;
                    merged.status = row.status;
                    merged.hasStatus = row.hasStatus;
                    waiting.erase(it);
                }
            }
        }
    }
    if (input.failed())
        return false;
    return out(external) && out(later);
}

int dedup(const Options &o)
{
    int code;
    const std::unique_ptr<RowReader> input = openInput(o, code);
    if (!input)
        return code;
    QStringList external;
    if (!o.external.isEmpty()) {
        const listfile::ListFile file = listfile::read(o.external, listfile::Kind::Addresses);
        if (!file.ok) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(o.external, file.error));
            return FileError;
        }
        external = file.entries;
        if (!file.notice(listfile::Kind::Addresses).isEmpty())
            ConsoleToolkit::printError(file.notice(listfile::Kind::Addresses));
    }
    // The first row of each address goes out as soon as it is read; only
    // the addresses seen so far are held, to know the ones that follow.
    return streamRows(o, [&](const RowSink &out) {
        DuplicateFilter seen;
        QVector<ResultRow> kept;
        // The entries of the external list, each until a row of INPUT gives
        // it its page and status.
        QHash<QString, qsizetype> waiting;
        for (const QString &line : std::as_const(external)) {
            if (seen.firstSeen(line)) {
                kept.append(ResultRow::addressOnly(line));
                if (!line.isEmpty())
                    waiting.insert(line.toCaseFolded(), kept.size() - 1);
            }
        }
        external = QStringList();
        if (!waiting.isEmpty())
            return mergeExternal(*input, seen, kept, waiting, out);
        if (!out(kept))
            return false;
        QVector<ResultRow> rows;
        while (input->next(rows)) {
            kept.clear();
            for (const ResultRow &row : std::as_const(rows)) {
                // A blank line of plain text is no row, as in tidy and verify.
                if (input->kind() == RowReader::Kind::PlainText && row.address.isEmpty())
                    continue;
                if (!row.isFailedPage() && seen.firstSeen(row.address))
                    kept.append(row);
            }
            if (!out(kept))
                return false;
        }
        return !input->failed();
    });
}

// Asks DNS about every domain of the table, from the event loop, and says on
// standard error, one line a domain, which receive no mail and which could
// not be checked. Done, or Cancelled on a signal.
int checkMailDomains(const Options &o, MailDomainTable &mail)
{
    MailDomainChecker checker;
    checker.setDnsServer(o.dnsServer); // checked with the options
    bool cancelled = false;
    QObject::connect(&checker, &MailDomainChecker::domainChecked, &checker,
                     [&mail](const MailDomainResult &result) { mail.record(result); });
    QObject::connect(&checker, &MailDomainChecker::finished, &checker, [] { QCoreApplication::quit(); });
    std::optional<QSocketNotifier> notifier;
    if (g_signalPipe[0] >= 0) {
        notifier.emplace(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&*notifier, &QSocketNotifier::activated, &checker, [&] {
            signalled();
            cancelled = true;
            checker.cancel();
        });
    }
    checker.start(mail.domains());
    QCoreApplication::exec();
    if (cancelled || signalled())
        return Cancelled;
    QByteArray lines;
    qsizetype silent = 0;
    for (const MailDomainResult &result : mail.domainsWithReason()) {
        // A server that stopped answering is named once, not once a domain.
        if (result.serverSilent) {
            ++silent;
            continue;
        }
        // A name asked in its xn-- form is shown as it reads, too.
        const QString unicode
                = result.domain.contains(QLatin1String("xn--")) ? QUrl::fromAce(result.domain.toLatin1()) : QString();
        const QString shown = unicode.isEmpty() || unicode == result.domain
                ? result.domain
                : QStringLiteral("%1 (%2)").arg(unicode, result.domain);
        lines += ConsoleToolkit::visible(QStringLiteral("%1: %2").arg(shown, result.reason())).toUtf8() + '\n';
    }
    if (silent > 0) {
        const QString server = o.dnsServer.isEmpty() ? QStringLiteral("the system's DNS server")
                                                     : QStringLiteral("DNS server %1").arg(o.dnsServer);
        lines += ConsoleToolkit::visible(
                         QStringLiteral("%1 does not answer: %2 domains unchecked").arg(server).arg(silent))
                         .toUtf8()
                + '\n';
    }
    std::fwrite(lines.constData(), 1, std::size_t(lines.size()), stderr);
    std::fflush(stderr);
    return Done;
}

// A copy of standard input (or of a pipe) in the folder, for reading twice;
// its path, or empty when it could not be made (said on standard error).
QString copyInput(const QString &input, const QString &folder)
{
    QFile in;
    const bool fromStandardInput = input.isEmpty() || input == QLatin1String("-");
    const QString name = fromStandardInput ? QStringLiteral("standard input") : input;
    const bool opened = fromStandardInput ? in.open(stdin, QIODevice::ReadOnly)
                                          : (in.setFileName(input), in.open(QIODevice::ReadOnly));
    if (!opened) {
        ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(name, in.errorString()));
        return QString();
    }
    QFile copy(QDir(folder).filePath(QStringLiteral("input")));
    if (!copy.open(QIODevice::WriteOnly)) {
        ConsoleToolkit::printError(QStringLiteral("could not keep a copy of %1 (%2)").arg(name, copy.errorString()));
        return QString();
    }
    char buffer[1 << 16];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(name, in.errorString()));
            return QString();
        }
        if (got == 0)
            break;
        if (copy.write(buffer, got) != got) {
            ConsoleToolkit::printError(
                    QStringLiteral("could not keep a copy of %1 (%2)").arg(name, copy.errorString()));
            return QString();
        }
    }
    if (!copy.flush()) {
        ConsoleToolkit::printError(QStringLiteral("could not keep a copy of %1 (%2)").arg(name, copy.errorString()));
        return QString();
    }
    return copy.fileName();
}

// Whether verify skips the row: plain text is read as an existing source
// (empty lines are skipped); of rows, the failed pages leave the list.
bool skippedByVerify(const RowReader &input, const ResultRow &row)
{
    return input.kind() == RowReader::Kind::PlainText ? row.address.isEmpty() : row.isFailedPage();
}

int verify(const Options &o)
{
    if (o.positional.size() > 1)
        return usageError(QStringLiteral("%1 takes one input").arg(o.command));
    QString path = o.positional.value(0);
    QString name;
    // With --mx the rows need the answers before they can be written: the
    // input is read twice, first for its domains only, so that what is held
    // is one entry a domain, never the rows. Standard input or a pipe is
    // copied to a file of the run's own to be read again.
    std::optional<QTemporaryDir> runDir;
    MailDomainTable mail;
    if (o.mx) {
        catchSignals();
        if (!QFileInfo(path).isFile()) {
            runDir.emplace(QDir::temp().filePath(QStringLiteral("gleanwell-XXXXXX")));
            if (!runDir->isValid()) {
                ConsoleToolkit::printError(
                        QStringLiteral("could not create a temporary folder (%1)").arg(runDir->errorString()));
                return FileError;
            }
            name = path.isEmpty() || path == QLatin1String("-") ? QStringLiteral("standard input") : path;
            path = copyInput(path, runDir->path());
            if (path.isEmpty())
                return FileError;
        }
        RowReader domains(path, name);
        if (!domains.open())
            return FileError;
        QVector<ResultRow> rows;
        while (domains.next(rows)) {
            for (const ResultRow &row : std::as_const(rows)) {
                if (!skippedByVerify(domains, row))
                    mail.addAddress(row.address);
            }
        }
        if (domains.failed())
            return FileError;
        if (const int code = checkMailDomains(o, mail); code != Done)
            return code;
    }
    RowReader input(path, name);
    if (!input.open())
        return FileError;
    const QString valid = QStringLiteral("Valid");
    const QString invalid = QStringLiteral("InValid");
    bool cancelled = false;
    const int code = streamRows(o, [&](const RowSink &out) {
        QVector<ResultRow> rows;
        QVector<ResultRow> judged;
        while (input.next(rows)) {
            if (o.mx && signalled()) {
                cancelled = true;
                return false;
            }
            judged.clear();
            judged.reserve(rows.size());
            for (const ResultRow &row : std::as_const(rows)) {
                if (skippedByVerify(input, row))
                    continue;
                const bool ok
                        = EmailValidator::isValidAddress(row.address) && !(o.mx && mail.receivesNoMail(row.address));
                if (!ok && o.validOnly)
                    continue;
                ResultRow verdict = row;
                verdict.status = ok ? valid : invalid;
                verdict.hasStatus = true;
                judged.append(std::move(verdict));
            }
            if (!out(judged))
                return false;
        }
        return !input.failed();
    });
    return cancelled ? Cancelled : code;
}

int exportRows(const Options &o)
{
    const int targets = int(!o.textFile.isEmpty()) + int(!o.xlsFile.isEmpty()) + int(!o.xlsxFile.isEmpty());
    if (targets != 1)
        return usageError(QStringLiteral("export needs exactly one of --text, --xls, --xlsx"));
    // A name that says another format would hide what the file holds.
    struct Target
    {
        const QString &path;
        const char *option;
        const char *extension;
        const char *format;
    };
    const Target kinds[] = {{o.textFile, "--text", "txt", "a text file"},
                            {o.xlsFile, "--xls", "xls", "an .xls workbook"},
                            {o.xlsxFile, "--xlsx", "xlsx", "an .xlsx workbook"}};
    const Target &given
            = *std::find_if(std::begin(kinds), std::end(kinds), [](const Target &t) { return !t.path.isEmpty(); });
    const QString extension = QFileInfo(given.path).suffix();
    for (const Target &other : kinds) {
        if (&other != &given && extension.compare(QLatin1String(other.extension), Qt::CaseInsensitive) == 0)
            return usageError(QStringLiteral("%1 writes %2, but the name %3 ends in .%4 (use %5, or another name)")
                                      .arg(QLatin1String(given.option), QLatin1String(given.format), given.path,
                                           extension, QLatin1String(other.option)));
    }
    QByteArray text;
    if (const int code = readOneInput(o, text); code != Done)
        return code;
    QVector<ResultRow> input;
    if (!parseRows(o, text, input))
        return FileError;
    text = QByteArray();
    RunState state;
    loadRows(state, input);
    input = QVector<ResultRow>();
    const QVector<ResultRow> &rows = state.addressRows().rows();
    const QString path = !o.textFile.isEmpty() ? o.textFile : !o.xlsFile.isEmpty() ? o.xlsFile : o.xlsxFile;
    if (rows.isEmpty()) {
        ConsoleToolkit::printError(QStringLiteral("There is no email address available to save."));
        return FileError;
    }
    SaveResult result;
    if (!o.textFile.isEmpty()) {
        result = Exports::writeTextFile(path, rows);
    } else {
        const bool xlsx = !o.xlsxFile.isEmpty();
        if (!xlsx && Exports::tooLongForXls(rows.size())) {
            ConsoleToolkit::printError(QStringLiteral("could not write %1 (%2 rows do not fit in an .xls workbook; "
                                                      "use --xlsx)")
                                               .arg(path)
                                               .arg(rows.size()));
            return FileError;
        }
        result = Exports::writeWorkbook(path, rows, xlsx ? WorkbookFormat::Xlsx : WorkbookFormat::Xls);
    }
    if (!result.ok) {
        ConsoleToolkit::printError(QStringLiteral("could not write %1 (%2)").arg(path, result.error));
        return FileError;
    }
    if (result.cutCells > 0)
        ConsoleToolkit::printError(QStringLiteral("warning: %1: %2").arg(path, Exports::cutCellsNote(result.cutCells)));
    return Done;
}

} // namespace

namespace {
// Every other command stops at once on a signal; a file it was writing is
// left as it was, without its temporary copy.
void onStopSignal(int sig)
{
    removeUnfinishedOutput();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// An argument's bytes as text for a message: valid UTF-8 as it is, every
// other byte as \xff.
QString shownBytes(const char *p, qsizetype n)
{
    QString shown;
    for (qsizetype i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(p[i]);
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length <= n - i && isUtf8(p + i, length)) {
            shown += fromUtf8Exact(p + i, length);
            i += length;
        } else {
            shown += QStringLiteral("\\x%1").arg(unsigned(lead), 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return shown;
}

} // namespace

int run(int argc, char **argv)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        catchUnlessIgnored(sig, onStopSignal);
    // The arguments as their bytes say, not as Qt's list has them: a name
    // that is not valid UTF-8 would come back from Qt as another name (a
    // byte 0xFF as U+FFFD), so it is refused where it is used; and a U+FEFF
    // that begins a name stays part of it.
    QStringList arguments;
    QVector<bool> notUtf8;
    for (int i = 1; i < argc; ++i) {
        const qsizetype size = qsizetype(std::strlen(argv[i]));
        const bool utf8 = isUtf8(argv[i], size);
        arguments << (utf8 ? fromUtf8Exact(argv[i], size) : shownBytes(argv[i], size));
        notUtf8 << !utf8;
    }
    if (arguments.isEmpty())
        return usageError(QStringLiteral("no command given"));
    // --help and --version anywhere, but not as another option's value ("-o -h" names a file).
    const QStringList takesValue = {"-o",           "--output",   "--url",      "--external",   "--text",      "--xls",
                                    "--xlsx",       "--max-time", "--max-size", "--stall",      "-j",          "--jobs",
                                    "--user-agent", "--proxy",    "--format",   "--dns-server", "--host-delay"};
    const QStringList commands = {"harvest", "scan", "tidy", "dedup", "verify", "export"};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (takesValue.contains(a)) {
            ++i;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // After a command: that command's help.
            const QByteArray help
                    = i > 0 && commands.contains(arguments.at(0)) ? commandHelp(arguments.at(0)) : wholeHelp();
            std::fwrite(help.constData(), 1, std::size_t(help.size()), stdout);
            return Done;
        } else if (a == QLatin1String("--version")) {
            std::printf("gleanwell-cli %s\n", GLEANWELL_VERSION);
            return Done;
        }
    }

    Options o;
    o.command = arguments.at(0);
    if (!commands.contains(o.command))
        return usageError(QStringLiteral("unknown command \"%1\"").arg(o.command));
    g_command = o.command;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString a = arguments.at(i);
        // A long option may carry its value as --option=value.
        QString attached;
        bool hasAttached = false;
        if (const qsizetype equals = a.indexOf(u'='); a.startsWith(QLatin1String("--")) && equals > 2) {
            attached = a.mid(equals + 1);
            a.truncate(equals);
            hasAttached = true;
        }
        qsizetype valueAt = -1; // the argument the value came from
        char *valueBytes = nullptr; // and its bytes in argv
        auto value = [&](QString &target) {
            if (hasAttached) {
                target = attached;
                hasAttached = false;
                valueAt = i;
                valueBytes = std::strchr(argv[i + 1], '=') + 1;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            target = arguments.at(++i);
            valueAt = i;
            valueBytes = argv[i + 1];
            return true;
        };
        // A file name is used byte for byte, or not at all.
        QString fileName;
        bool fileNameGiven = false;
        auto takeFileName = [&](QString &target) {
            fileNameGiven = true;
            const bool given = value(target);
            fileName = target;
            return given;
        };
        bool ok = true;
        if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            ok = takeFileName(o.output);
        } else if (a == QLatin1String("--format") && o.command != "export") {
            QString text;
            ok = value(text);
            if (ok && text != QLatin1String("csv") && text != QLatin1String("jsonl"))
                return usageError(QStringLiteral("--format takes csv or jsonl, not \"%1\"").arg(text));
            o.format = text == QLatin1String("jsonl") ? RowFormat::JsonLines : RowFormat::Csv;
        } else if (a == QLatin1String("--url") && (o.command == "harvest" || o.command == "scan")) {
            ok = value(o.url);
            o.urlGiven = true;
        } else if ((a == QLatin1String("--max-time") || a == QLatin1String("--stall")) && o.command == "harvest") {
            QString text;
            ok = value(text);
            const int ms = parseSeconds(text);
            if (ok && ms < 0)
                return usageError(QStringLiteral("%1 takes a number of seconds, not \"%2\"").arg(a, text));
            (a == QLatin1String("--stall") ? o.harvest.stallMs : o.harvest.maxTimeMs) = ms;
        } else if (a == QLatin1String("--max-size") && o.command == "harvest") {
            QString text;
            ok = value(text);
            const qint64 bytes = parseSize(text);
            if (ok && bytes < 0)
                return usageError(
                        QStringLiteral("--max-size takes a number of bytes (K, M, G allowed), not \"%1\"").arg(text));
            o.harvest.maxSize = bytes;
        } else if ((a == QLatin1String("-j") || a == QLatin1String("--jobs")) && o.command == "harvest") {
            QString text;
            ok = value(text);
            bool number = false;
            const int jobs = text.toInt(&number);
            if (ok && (!number || jobs < 1 || jobs > HarvestEngine::kMaxJobs))
                return usageError(QStringLiteral("%1 takes a number from 1 to %2, not \"%3\"")
                                          .arg(a)
                                          .arg(HarvestEngine::kMaxJobs)
                                          .arg(text));
            o.harvest.jobs = jobs;
        } else if (a == QLatin1String("--user-agent") && o.command == "harvest") {
            ok = value(o.harvest.userAgent);
            if (ok && o.harvest.userAgent.isEmpty())
                return usageError(QStringLiteral("--user-agent needs a text"));
            if (ok && !HarvestSettings::isSendableUserAgent(o.harvest.userAgent))
                return usageError(QStringLiteral("--user-agent takes printable text without line breaks"));
        } else if (a == QLatin1String("--proxy") && o.command == "harvest") {
            ok = value(o.proxy);
            o.proxyGiven = true;
            // Out of the process list from here on, as curl does: the
            // address may hold a password or a key.
            if (ok)
                std::memset(valueBytes, ' ', std::strlen(valueBytes));
            QString problem;
            if (ok && !notUtf8.at(valueAt) && !ProxySettings::parseProxy(o.proxy, nullptr, &problem))
                return usageError(
                        QStringLiteral("--proxy %1: %2").arg(ProxySettings::withoutPassword(o.proxy), problem));
        } else if (a == QLatin1String("--resume") && o.command == "harvest") {
            o.resume = true;
        } else if (a == QLatin1String("--contact-pages") && o.command == "harvest") {
            o.harvest.contactPages = true;
        } else if (a == QLatin1String("--host-delay") && o.command == "harvest") {
            QString text;
            ok = value(text);
            bool number = false;
            const double seconds = text.toDouble(&number);
            if (ok && (!number || !(seconds >= 0) || seconds > 3600))
                return usageError(
                        QStringLiteral("--host-delay takes a number of seconds from 0 to 3600, not \"%1\"").arg(text));
            o.harvest.hostDelayMs = int(seconds * 1000 + 0.5);
        } else if (a == QLatin1String("--no-proxy") && o.command == "harvest") {
            o.noProxy = true;
        } else if (a == QLatin1String("--tidy") && (o.command == "harvest" || o.command == "scan")) {
            o.tidy = true;
        } else if (a == QLatin1String("--external") && o.command == "dedup") {
            ok = takeFileName(o.external);
        } else if (a == QLatin1String("--valid-only") && o.command == "verify") {
            o.validOnly = true;
        } else if (a == QLatin1String("--mx") && o.command == "verify") {
            o.mx = true;
        } else if (a == QLatin1String("--dns-server") && o.command == "verify") {
            ok = value(o.dnsServer);
            o.dnsServerGiven = true;
            QString problem;
            if (ok && !MailDomainChecker::checkDnsServer(o.dnsServer, &problem))
                return usageError(QStringLiteral("--dns-server %1").arg(problem));
        } else if (a == QLatin1String("--text") && o.command == "export") {
            ok = takeFileName(o.textFile);
        } else if (a == QLatin1String("--xls") && o.command == "export") {
            ok = takeFileName(o.xlsFile);
        } else if (a == QLatin1String("--xlsx") && o.command == "export") {
            ok = takeFileName(o.xlsxFile);
        } else if (a.startsWith(u'-') && a != QLatin1String("-")) {
            return usageError(QStringLiteral("unknown option \"%1\" for %2").arg(a, o.command));
        } else {
            fileNameGiven = true;
            fileName = a;
            valueAt = i;
            o.positional << a; // "" or "-": standard input
        }
        if (!ok)
            return usageError(QStringLiteral("%1 needs a value").arg(a));
        if (hasAttached)
            return usageError(QStringLiteral("%1 takes no value").arg(a));
        if (valueAt >= 0 && notUtf8.at(valueAt)) {
            if (fileNameGiven)
                return usageError(QStringLiteral("%1: not a valid UTF-8 file name").arg(fileName));
            return usageError(QStringLiteral("the value of %1 is not valid UTF-8").arg(a));
        }
        if (fileNameGiven && fileName.isEmpty() && a.startsWith(u'-'))
            return usageError(QStringLiteral("%1 needs a file name").arg(a));
    }

    if (o.proxyGiven && o.noProxy)
        return usageError(QStringLiteral("give --proxy or --no-proxy, not both"));
    if (o.dnsServerGiven && !o.mx)
        return usageError(QStringLiteral("--dns-server is only used with --mx"));
    if (o.command == "harvest")
        return harvest(o);
    if (o.command == "scan")
        return scan(o);
    if (o.command == "tidy")
        return tidy(o);
    if (o.command == "dedup")
        return dedup(o);
    if (o.command == "verify")
        return verify(o);
    return exportRows(o);
}

} // namespace gleanwell::cli
