#include "cliapp.h"

#include "consoletoolkit.h"
#include "csv.h"
#include "download/pagedownloader.h"
#include "engine/pagescanner.h"
#include "engine/parallelharvester.h"
#include "engine/rundriver.h"
#include "engine/runstate.h"
#include "engine/textfile.h"
#include "export/exports.h"
#include "export/saveresult.h"
#include "jsonlines.h"
#include "listtools/addresstidy.h"
#include "listtools/listtools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace gleanwell::cli {

namespace {

const char *const kUsage = "Usage:\n"
                           "  gleanwell-cli harvest [LISTFILE] [--url ADDRESS] [--tidy] [-o FILE] [-j N] [NETWORK]\n"
                           "                        [LIMITS] [--format csv|jsonl]\n"
                           "  gleanwell-cli scan PAGEFILE [--url URL] [--tidy] [-o FILE]\n"
                           "                     [--format csv|jsonl]\n"
                           "  gleanwell-cli tidy [INPUT] [-o FILE] [--format csv|jsonl]\n"
                           "  gleanwell-cli dedup [INPUT] [--external FILE] [-o FILE] [--format csv|jsonl]\n"
                           "  gleanwell-cli verify [INPUT] [--valid-only] [-o FILE] [--format csv|jsonl]\n"
                           "  gleanwell-cli export (--text FILE | --xls FILE | --xlsx FILE) [INPUT]\n"
                           "\n"
                           "harvest  downloads every page of LISTFILE (one address per line; standard\n"
                           "         input when absent), or the one page given with --url, and lists\n"
                           "         every address found with its page and status.\n"
                           "scan     lists the addresses of a page already on disk.\n"
                           "tidy     turns each word into the addresses it holds (\"<a@b.org>,\" gives\n"
                           "         a@b.org; two in one word give two rows); a word without one goes,\n"
                           "         failed pages stay. --tidy on harvest and scan tidies their rows.\n"
                           "dedup    removes repeated addresses, ignoring letter case: the first row of\n"
                           "         each stays, with its page and status. With --external the lines\n"
                           "         of FILE come first (no page, no status) and are merged in.\n"
                           "verify   marks each address Valid or InValid as its status, its page kept,\n"
                           "         by today's rules and the system's public suffix list;\n"
                           "         --valid-only keeps the valid.\n"
                           "export   writes the addresses as a text file or a workbook (.xls, .xlsx).\n"
                           "\n"
                           "Network options of a harvest:\n"
                           "  -j, --jobs N        pages on the way at once, never two from one host\n"
                           "                      (default 4, at most 64; 1: one page after another)\n"
                           "  --user-agent TEXT   the User-Agent sent with each request\n"
                           "  --proxy URL         an http:// or socks5:// proxy for every page; without\n"
                           "                      it, http_proxy, https_proxy, all_proxy and no_proxy\n"
                           "                      are read as curl reads them\n"
                           "  --no-proxy          no proxy at all, whatever the environment says\n"
                           "\n"
                           "Limits on each page of a harvest (a page over a limit counts as failed):\n"
                           "  --max-time SECONDS  the whole download (default 300)\n"
                           "  --max-size BYTES    the page's size; K, M and G suffixes (default 256M)\n"
                           "  --stall SECONDS     time without any data (default 30)\n"
                           "\n"
                           "Rows are CSV with the header \"address,url,status\"; --format jsonl writes\n"
                           "JSON Lines instead, one {\"address\":...,\"url\":...,\"status\":...} object a line.\n"
                           "INPUT (standard input when absent) is either of them (JSON Lines when it\n"
                           "begins with \"{\"), or plain text with one address per line.\n"
                           "Output goes to standard output unless -o FILE is given.\n"
                           "Exit codes: 0 done, 1 a file could not be read or written, 2 usage,\n"
                           "130 cancelled (Ctrl-C).\n";

int usageError(const QString &why)
{
    ConsoleToolkit::printError(why);
    std::fputs(kUsage, stderr);
    return UsageError;
}

enum class RowFormat { Csv, JsonLines };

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
    int maxTimeMs = PageDownloader::kDefaultMaxTimeMs;
    qint64 maxSize = PageDownloader::kDefaultMaxSize;
    int stallMs = PageDownloader::kDefaultStallTimeoutMs;
    int jobs = 4;
    QString userAgent;
    QString proxy;
    bool proxyGiven = false;
    bool noProxy = false;
};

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

// Writes the rows to -o FILE (whole or not at all) or to standard output.
int writeRows(const Options &o, const QVector<ResultRow> &rows)
{
    const QByteArray bytes = o.format == RowFormat::JsonLines ? jsonl::write(rows) : csv::write(rows);
    if (o.output.isEmpty() || o.output == QLatin1String("-")) {
        if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size())
            || std::fflush(stdout) != 0) {
            ConsoleToolkit::printError(QStringLiteral("could not write standard output"));
            return FileError;
        }
        return Done;
    }
    const SaveResult saved
            = saveWhole(o.output, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); });
    if (!saved.ok) {
        ConsoleToolkit::printError(QStringLiteral("could not write %1 (%2)").arg(o.output, saved.error));
        return FileError;
    }
    return Done;
}

// The rows of INPUT: JSON Lines when its first character is "{", CSV when
// it starts with the header line, else plain text with one address per
// line. False, said on standard error, when a line of JSON Lines is no row.
bool parseRows(const Options &o, const QByteArray &bytes, QVector<ResultRow> &rows)
{
    if (!jsonl::startsWithObject(bytes)) {
        rows = csv::parse(bytes).rows;
        return true;
    }
    jsonl::ParseResult parsed = jsonl::parse(bytes);
    if (!parsed.ok()) {
        const QString input = o.positional.value(0);
        const QString name = input.isEmpty() || input == QLatin1String("-") ? QStringLiteral("standard input") : input;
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

int harvest(const Options &o)
{
    if (o.positional.size() > 1)
        return usageError(QStringLiteral("harvest takes one list file"));
    if (o.urlGiven && !o.positional.isEmpty())
        return usageError(QStringLiteral("give a list file or --url, not both"));
    if (o.urlGiven && o.url.isEmpty())
        return usageError(QStringLiteral("--url needs an address"));

    // Where the rows go is looked at first: a harvest must not end with
    // nowhere to put what it found.
    if (!o.output.isEmpty() && o.output != QLatin1String("-")) {
        const QString problem = outputProblem(o.output);
        if (!problem.isEmpty()) {
            ConsoleToolkit::printError(QStringLiteral("could not write %1 (%2)").arg(o.output, problem));
            return FileError;
        }
    }
    QString listPath = o.urlGiven ? QString() : o.positional.value(0);
    const bool listOnInput = !o.urlGiven && (listPath.isEmpty() || listPath == QLatin1String("-"));
    QByteArray listBytes;
    if (listOnInput && !readInput(QString(), listBytes))
        return FileError;

    // From here on a signal stops the run like Cancel, and the temporary
    // folder always goes.
    bool cancelled = false;
    if (::pipe(g_signalPipe) == 0) {
        ::fcntl(g_signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_signalPipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_signalPipe[0], F_SETFL, O_NONBLOCK);
        ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, onSignal);
    }
    // A page file of this run's own: several runs never share one.
    QTemporaryDir pageDir(QDir::temp().filePath(QStringLiteral("gleanwell-XXXXXX")));
    if (!pageDir.isValid()) {
        ConsoleToolkit::printError(
                QStringLiteral("could not create a temporary folder (%1)").arg(pageDir.errorString()));
        return FileError;
    }
    if (!o.urlGiven) {
        if (listOnInput) {
            const QByteArray &bytes = listBytes;
            listPath = pageDir.filePath(QStringLiteral("list.txt"));
            QFile f(listPath);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
                ConsoleToolkit::printError(QStringLiteral("could not keep the list (%1)").arg(f.errorString()));
                return FileError;
            }
        }
    }

    listBytes = QByteArray();

    RunState state;
    ConsoleToolkit toolkit;
    ProxySettings proxy;
    if (!o.noProxy)
        proxy = ProxySettings::fromEnvironment();
    if (o.proxyGiven)
        proxy.setProxy(o.proxy, nullptr); // checked with the options
    auto makeDownloader = [&o, &proxy] {
        // Never deleted: a reader whose network thread a hostile server keeps
        // busy would hold the program's end up while it waits for that thread.
        auto *network = new QNetworkAccessManager;
        auto downloader = std::make_unique<PageDownloader>(*network);
        downloader->setMaxTime(o.maxTimeMs);
        downloader->setMaxSize(o.maxSize);
        downloader->setStallTimeout(o.stallMs);
        downloader->setProxySettings(proxy);
        if (!o.userAgent.isEmpty())
            downloader->setUserAgent(o.userAgent);
        return downloader;
    };
    const bool terminal = ::isatty(STDERR_FILENO);
    const bool parallel = !o.urlGiven && o.jobs > 1;

    std::unique_ptr<PageDownloader> downloader;
    std::unique_ptr<RunDriver> driver;
    std::unique_ptr<ParallelHarvester> harvester;
    QTimer clockTick;
    QElapsedTimer lastDrawn;
    if (parallel) {
        harvester = std::make_unique<ParallelHarvester>(state, toolkit, pageDir.path(), o.jobs, makeDownloader);
        if (terminal) {
            // One line, redrawn a few times a second and each second for the clock.
            auto draw = [&harvester, &lastDrawn](bool always) {
                if (!always && lastDrawn.isValid() && lastDrawn.elapsed() < 100)
                    return;
                lastDrawn.start();
                const ParallelHarvester::Progress p = harvester->progress();
                const qint64 seconds = p.elapsedMs / 1000;
                const QString clock = seconds >= 3600
                        ? QStringLiteral("%1:%2:%3")
                                  .arg(seconds / 3600)
                                  .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                        : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
                const QByteArray line = QStringLiteral("\r\033[K%1/%2 pages, %3 addresses, %4 failed, %5")
                                                .arg(p.done)
                                                .arg(p.total)
                                                .arg(p.addresses)
                                                .arg(p.failed)
                                                .arg(clock)
                                                .toUtf8();
                std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
            };
            QObject::connect(harvester.get(), &ParallelHarvester::progressChanged, harvester.get(),
                             [draw] { draw(false); });
            QObject::connect(&clockTick, &QTimer::timeout, harvester.get(), [draw] { draw(true); });
            clockTick.start(1000);
        }
    } else {
        downloader = makeDownloader();
        driver = std::make_unique<RunDriver>(state, *downloader, toolkit, pageDir.filePath(QStringLiteral("down.txt")));
        if (terminal) {
            QObject::connect(&state, &RunState::progressTextChanged, &state, [&state](const QString &percent) {
                const QByteArray line = "\r\033[K" + ConsoleToolkit::visible(state.processingText()).toUtf8() + "  "
                        + percent.toUtf8();
                std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
            });
        }
    }

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        cancelled = true;
        if (harvester)
            harvester->cancel();
        else
            driver->cancel();
    });

    if (parallel) {
        if (!harvester->runUrlListFile(listPath))
            return FileError;
        clockTick.stop();
    } else if (o.urlGiven) {
        driver->extractSingle(o.url);
        driver->waitForPage();
    } else if (!driver->runUrlListFile(listPath)) {
        return FileError;
    }
    if (terminal)
        std::fputs("\r\033[K", stderr);
    const QString runError = harvester ? harvester->runError() : driver->runError();

    const FailedUrlModel &failed = state.failedUrls();
    for (int i = 0; i < failed.rowCount(); ++i) {
        const QString url = failed.index(i).data().toString();
        const QString reason = failed.reason(i);
        const QString line = reason.isEmpty() ? QStringLiteral("Black Listed URL: %1\n").arg(url)
                                              : QStringLiteral("Black Listed URL: %1 (%2)\n").arg(url, reason);
        const QByteArray bytes = ConsoleToolkit::visible(line.chopped(1)).toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    }
    const int written = writeRows(o, o.tidy ? tidyRows(state.resultRows().rows()) : state.resultRows().rows());
    // A signal while the rows were written: they are all out, and the run
    // still counts as stopped.
    char c;
    while (::read(g_signalPipe[0], &c, 1) == 1)
        cancelled = true;
    if (written != Done)
        return written;
    if (!runError.isEmpty()) {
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
    RunState state;
    ConsoleToolkit toolkit;
    RunDriver::addPage(state, o.urlGiven ? o.url : page, PageScanner(state, toolkit).scan(page));
    return writeRows(o, o.tidy ? tidyRows(state.resultRows().rows()) : state.resultRows().rows());
}

int tidy(const Options &o)
{
    QByteArray text;
    if (const int code = readOneInput(o, text); code != Done)
        return code;
    QVector<ResultRow> rows;
    if (!parseRows(o, text, rows))
        return FileError;
    text = QByteArray();
    RunState state;
    ConsoleToolkit toolkit;
    toolkit.printMessages = false; // the window's closing notice
    loadRows(state, rows);
    rows = QVector<ResultRow>();
    ListTools(state, toolkit).tidyAddresses();
    return writeRows(o, state.resultRows().rows());
}

int dedup(const Options &o)
{
    QByteArray text;
    if (const int code = readOneInput(o, text); code != Done)
        return code;
    QStringList external;
    if (!o.external.isEmpty()) {
        const TextLinesResult file = readTextLines(o.external);
        if (!file.ok) {
            ConsoleToolkit::printError(QStringLiteral("could not read %1 (%2)").arg(o.external, file.error));
            return FileError;
        }
        external = file.lines;
    }
    QVector<ResultRow> rows;
    if (!parseRows(o, text, rows))
        return FileError;
    text = QByteArray();
    RunState state;
    ConsoleToolkit toolkit;
    loadRows(state, rows);
    rows = QVector<ResultRow>();
    ListTools(state, toolkit).removeDuplicatesWith(external);
    return writeRows(o, state.addressRows().rows());
}

int verify(const Options &o)
{
    QByteArray bytes;
    if (const int code = readOneInput(o, bytes); code != Done)
        return code;
    RunState state;
    ConsoleToolkit toolkit;
    toolkit.printMessages = false; // the closing notice of the window
    ListTools tools(state, toolkit);
    if (csv::startsWithHeader(bytes) || jsonl::startsWithObject(bytes)) {
        QVector<ResultRow> rows;
        if (!parseRows(o, bytes, rows))
            return FileError;
        bytes = QByteArray();
        loadRows(state, rows);
        rows = QVector<ResultRow>();
        tools.verifyEmail();
    } else {
        // Plain text is read as an existing source: empty lines are skipped.
        QStringList lines = decodeLines(bytes);
        bytes = QByteArray();
        tools.verifyLines(lines);
    }
    return writeRows(o, o.validOnly ? state.addressRows().rows() : state.resultRows().rows());
}

int exportRows(const Options &o)
{
    const int targets = int(!o.textFile.isEmpty()) + int(!o.xlsFile.isEmpty()) + int(!o.xlsxFile.isEmpty());
    if (targets != 1)
        return usageError(QStringLiteral("export needs exactly one of --text, --xls, --xlsx"));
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
} // namespace

int run(const QStringList &arguments)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, onStopSignal);
    if (arguments.isEmpty())
        return usageError(QStringLiteral("no command given"));
    // --help and --version anywhere, but not as another option's value ("-o -h" names a file).
    const QStringList takesValue
            = {"-o",         "--output", "--url", "--external", "--text",       "--xls",   "--xlsx",  "--max-time",
               "--max-size", "--stall",  "-j",    "--jobs",     "--user-agent", "--proxy", "--format"};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (takesValue.contains(a)) {
            ++i;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return Done;
        } else if (a == QLatin1String("--version")) {
            std::printf("gleanwell-cli %s\n", GLEANWELL_VERSION);
            return Done;
        }
    }

    Options o;
    o.command = arguments.at(0);
    const QStringList commands = {"harvest", "scan", "tidy", "dedup", "verify", "export"};
    if (!commands.contains(o.command))
        return usageError(QStringLiteral("unknown command \"%1\"").arg(o.command));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString a = arguments.at(i);
        auto value = [&](QString &target) {
            if (i + 1 >= arguments.size())
                return false;
            target = arguments.at(++i);
            return true;
        };
        bool ok = true;
        if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            ok = value(o.output);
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
            (a == QLatin1String("--stall") ? o.stallMs : o.maxTimeMs) = ms;
        } else if (a == QLatin1String("--max-size") && o.command == "harvest") {
            QString text;
            ok = value(text);
            const qint64 bytes = parseSize(text);
            if (ok && bytes < 0)
                return usageError(
                        QStringLiteral("--max-size takes a number of bytes (K, M, G allowed), not \"%1\"").arg(text));
            o.maxSize = bytes;
        } else if ((a == QLatin1String("-j") || a == QLatin1String("--jobs")) && o.command == "harvest") {
            QString text;
            ok = value(text);
            bool number = false;
            const int jobs = text.toInt(&number);
            if (ok && (!number || jobs < 1 || jobs > ParallelHarvester::kMaxJobs))
                return usageError(QStringLiteral("%1 takes a number from 1 to %2, not \"%3\"")
                                          .arg(a)
                                          .arg(ParallelHarvester::kMaxJobs)
                                          .arg(text));
            o.jobs = jobs;
        } else if (a == QLatin1String("--user-agent") && o.command == "harvest") {
            ok = value(o.userAgent);
            if (ok && o.userAgent.isEmpty())
                return usageError(QStringLiteral("--user-agent needs a text"));
            if (ok && std::any_of(o.userAgent.cbegin(), o.userAgent.cend(), [](QChar c) {
                    return c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() > 0xFF;
                }))
                return usageError(QStringLiteral("--user-agent takes printable text without line breaks"));
        } else if (a == QLatin1String("--proxy") && o.command == "harvest") {
            ok = value(o.proxy);
            o.proxyGiven = true;
            QString problem;
            if (ok && !ProxySettings::parseProxy(o.proxy, nullptr, &problem))
                return usageError(
                        QStringLiteral("--proxy %1: %2").arg(ProxySettings::withoutPassword(o.proxy), problem));
        } else if (a == QLatin1String("--no-proxy") && o.command == "harvest") {
            o.noProxy = true;
        } else if (a == QLatin1String("--tidy") && (o.command == "harvest" || o.command == "scan")) {
            o.tidy = true;
        } else if (a == QLatin1String("--external") && o.command == "dedup") {
            ok = value(o.external);
        } else if (a == QLatin1String("--valid-only") && o.command == "verify") {
            o.validOnly = true;
        } else if (a == QLatin1String("--text") && o.command == "export") {
            ok = value(o.textFile);
        } else if (a == QLatin1String("--xls") && o.command == "export") {
            ok = value(o.xlsFile);
        } else if (a == QLatin1String("--xlsx") && o.command == "export") {
            ok = value(o.xlsxFile);
        } else if (a.startsWith(u'-') && a != QLatin1String("-")) {
            return usageError(QStringLiteral("unknown option \"%1\" for %2").arg(a, o.command));
        } else {
            o.positional << a;
        }
        if (!ok)
            return usageError(QStringLiteral("%1 needs a value").arg(a));
    }

    if (o.proxyGiven && o.noProxy)
        return usageError(QStringLiteral("give --proxy or --no-proxy, not both"));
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
