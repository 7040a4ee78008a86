#pragma once

#include "harvest/harvestengine.h"
#include "harvest/harvestoptions.h"
#include "harvestsettings.h"
#include "resultlistmodel.h"

#include <QHash>
#include <optional>

#include <QObject>
#include <QString>

class QSettings;

namespace gleanwell {

class RunState;
struct PageRows;
class Toolkit;

// The window's harvest commands on top of the harvest engine: the URL-list
// run and the single address. Keeps the run state (lists, progress panel,
// busy rule) up to date from the engine's signals and answers Cancel.
class RunController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunController)
public:
    static constexpr int kDefaultJobs = HarvestOptions::kDefaultJobs;

    RunController(RunState &state, Toolkit &toolkit, HarvestEngine::DownloaderFactory makeDownloader,
                  QObject *parent = nullptr);

    HarvestEngine &engine() { return m_engine; }
    // Pages on the way at once in a URL-list run.
    void setJobs(int jobs) { m_jobs = jobs; }
    int jobs() const { return m_jobs; }
    // The settings the next run starts with: its pages at once, contact
    // pages and host delay, and the limits, proxy and User-Agent of its
    // downloaders. Without them the engine and the downloaders stay as they
    // are made.
    void setSettings(const HarvestSettings &settings);

    // Where the line a list's run was cancelled or stopped at is kept, so
    // that choosing the same list again offers to continue from it.
    void setResumeStore(QSettings *settings) { m_resumeStore = settings; }
    static constexpr const char *kResumeGroup = "resume";

    // The URL-list command: asks for the list file, then starts its run.
    // Rows never saved are asked about once it is known that the run will
    // replace them: not when it continues a list (that keeps them).
    void loadUrlList();
    // Starts the run of the list file at path. False when it could not be
    // read or the user kept the rows: the user has been told, and nothing
    // changed. A list whose last run ended early is offered to be continued
    // from the line it reached; continuing keeps the rows in the lists.
    bool runUrlListFile(const QString &path, bool askBeforeReplacing = false);
    // The line of the list (its addresses counted from 1) that the last run
    // reached: every line before it was done. 0 without a list run.
    qsizetype lineReached() const;
    // The single-address extraction ("Ok" in the dialog), with the login
    // that answers the page's server if it asks for one (none when the
    // user name is empty). The login is forgotten when the run ends.
    void extractSingle(const QString &typed, const QString &user = QString(), const QString &password = QString());
    // The panel's Cancel button.
    void cancel();
    bool isRunning() const { return m_engine.isRunning(); }

    // Shows how far the run has come: the pages done of the pages known so
    // far (contact pages included), as the status line counts them, never
    // going back.
    void showProgress();
    // "25. % completed." for a quarter.
    static QString progressLabel(double fraction);
    // The status line's text for the run's figures.
    static QString statusFor(const HarvestEngine::Progress &progress, bool ended);
    // A progress figure to the nearest hundredth: "45.68", "50.", ".5", ".".
    static QString formatProgressNumber(double value, const QString &decimalPoint);

    // Puts what one page yielded into the lists: an address row in both
    // result lists for every address, in page order, or one failed-page row
    // when there is none (and the run was not stopped); a page that could
    // not be had goes to the failed-URL list with its reason.
    // A contact page (followedFrom: the listed page that led to it) adds no
    // row for finding nothing, and its failure says where it was found.
    static void addPage(RunState &state, const QString &url, const PageScan &page,
                        const QString &followedFrom = QString());

    // The most rows the result list takes: as many as a workbook holds, so
    // that what the window shows can be saved whole. A page whose rows would
    // pass it fails with that reason, and the run goes on.
    static constexpr qsizetype kMaxRows = 1048576;
    void setRowLimit(qsizetype rows) { m_rowLimit = rows; }

    // Why the last run stopped on a failure of its own; empty when it did not.
    QString runError() const { return m_runError; }

signals:
    // The run stopped on a failure of the program's own (a page file that
    // could not be written, no open files left); the rows found so far stay.
    void runFailed(const QString &message);
    // A run or a single address has started: the list was cleared for it.
    void started();
    // The run or the single address has ended, however.
    void finished();

private:
    void onPageStarted(qsizetype index, const QString &url);
    void onRowsFound(const HarvestedPage &page);
    void onPageDone(const HarvestedPage &page);
    void onFinished(HarvestEngine::End end, const QString &message);
    // Resets the panel and the status line and starts the engine; false
    // when the settings' proxy cannot be used (the user has been told).
    bool startRun(const QStringList &urls, int jobs, bool keepLists = false);
    void keepResumePoint(bool ended);
    static void addRows(RunState &state, const QString &url, const PageRows &rows, const QString &followedFrom);

    RunState &m_state;
    Toolkit &m_toolkit;
    HarvestEngine m_engine;
    int m_jobs = kDefaultJobs;
    bool m_single = false; // the run is the single address: no panel
    qsizetype m_lastStarted = -1;
    qsizetype m_rowLimit = kMaxRows;
    qsizetype m_overflowed = -1; // the page whose rows would not fit; -1: none
    QString m_runError;
    QString m_listNotice; // what a table of sites skipped, said when the run ends
    std::optional<HarvestSettings> m_settings;
    std::optional<HarvestOptions> m_options; // of the run going, from m_settings
    QString m_user;
    QString m_password;
    double m_shownFraction = 0;
    QSettings *m_resumeStore = nullptr;
    QString m_listPath; // of the list run; empty for the single address
    qsizetype m_listLines = 0; // the list's addresses
    qsizetype m_firstLine = 1; // where the run began: past 1 when continued
    qsizetype m_linesDone = 0; // the lines done when the run ended: handed over with their contact pages
};

} // namespace gleanwell
