#pragma once

#include "harvest/harvestengine.h"
#include "run/runcontroller.h"
#include "run/runstate.h"
#include "export/exports.h"
#include "listtools/listtools.h"
#include "network/maildomainchecker.h"

#include <QMainWindow>
#include <QSettings>
#include <QUrl>

#include <functional>
#include <optional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QPushButton;
class QTreeView;

namespace gleanwell {

class ClickLabel;
class QtToolkit;

// What the window uses of the world; each has a default, tests replace them.
struct MainWindowServices
{
    Toolkit *toolkit = nullptr; // default: real dialogs
    HarvestEngine::DownloaderFactory makeDownloader; // default: a reader of its own for each job
    std::function<bool(const QString &program, const QStringList &arguments)> startProgram;
    std::function<bool(const QUrl &)> openUrl;
    QSettings *settings = nullptr; // default: the user's settings of the program
};

// The main window: lays out the controls, shows the run state and routes
// every control and menu entry to its command. The commands themselves
// live in the engine, the list tools and the exports.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    static constexpr const char *kNothingToUndo = "Nothing to undo.";
    static constexpr const char *kBusyMessage = "A process is running. Please stop it and try again.";
    static constexpr const char *kNewQuestion = "Any data available will be lost. Are you sure?";
    static constexpr const char *kCloseQuestion
            = "The addresses in the list have not been saved. Save them before closing?";
    static constexpr const char *kCloseDuringRunQuestion
            = "A run is going on and the addresses found have not been saved. Stop it and save them before closing?";
    static constexpr const char *kSettingsUnwritable
            = "The settings cannot be written to %1. They apply until Gleanwell ends.";
    static constexpr const char *kStopAndCloseQuestion = "A run is going on. Stop it and close Gleanwell?";

    using Services = MainWindowServices;

    explicit MainWindow(Services services = Services(), QWidget *parent = nullptr);
    ~MainWindow() override;

    RunState &state() { return m_state; }
    RunController &runs() { return *m_runs; }
    HarvestEngine &engine() { return m_runs->engine(); }
    Toolkit &toolkit() { return *m_toolkit; }

    bool openLink(const QString &URL);
    // Ended from outside (SIGTERM, SIGHUP, Ctrl-C: a session that ends with
    // no way to ask): addresses not saved are kept in a file of their own,
    // named in the status line at the next start. Returns that file; empty
    // when nothing needed keeping, or (with why set) when it could not be kept.
    QString keepUnsavedRows(QString *why = nullptr);
    static constexpr const char *kKeptAtEnd = "The addresses not saved when Gleanwell was last ended are in %1";

    // File > Settings: shows the dialog and keeps what was accepted.
    void editSettings();
    const HarvestSettings &harvestSettings() const { return m_harvestSettings; }
    // File > Failed Pages.
    void showFailedPages();
    // The domains the last Verify Email could not ask DNS about, from the
    // status line's button.
    void showUncheckedDomains();
    // Verify Email (or, existing, Verify from existing source); with the
    // mail setting on, DNS is asked first and the verdict follows its answers.
    void verify(bool existing);
    // A run, or the mail check of a verify, is going on.
    bool busy() const { return m_state.running() || m_mailChecker.isRunning(); }
    MailDomainChecker &mailChecker() { return m_mailChecker; }

    // The progress bar's width in twips for how far a download has come;
    // none when the bar would not move.
    static constexpr double kProgressBarRestTwips = 15;
    static constexpr double kProgressBarFullTwips = 6855;
    static std::optional<double> progressBarTwips(double fraction);

    // The client area's size as laid out; the window opens at it unless a
    // size was kept from the last time, and is never made smaller.
    static QSize laidOutSize();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildHeader(QWidget *content);
    void buildCommandStrip(QWidget *content);
    void buildLists(QWidget *content);
    void buildProgressPanel(QWidget *content);
    void buildLinksPanel(QWidget *content);
    void buildStatusLine();
    void wireState();
    // Fits the parts that grow with the window to the client area's size.
    void fitToSize();
    // The result list's columns to the list's width.
    void fitColumns();
    void restoreSize();
    void keepSize();

    // A File menu entry: refused while a run is active.
    void menuCommand(const std::function<void()> &command);
    void specifyUrl();
    void onMailChecked(bool cancelled);
    void newCommand();
    // Before the window closes, however it is closed: asks when addresses
    // would be lost or a run would stop. True when it may close.
    bool mayClose();
    // A command that changes the lists as a whole (Tidy, Remove Duplicates,
    // the merge, Verify, a sort): what it changed Undo puts back.
    void listCommand(const QString &name, const std::function<void()> &command);
    void keepForUndo(const QString &name, RunState::Lists before);
    void undo();
    void sortList(int column, Qt::SortOrder order);
    void showSortIndicator(int column, Qt::SortOrder order);
    void findInList(const QString &text);
    void showFindCount();

    Services m_services;
    std::unique_ptr<QSettings> m_ownSettings;
    HarvestSettings m_harvestSettings;
    std::unique_ptr<QtToolkit> m_ownToolkit;
    Toolkit *m_toolkit;
    RunState m_state;
    std::unique_ptr<RunController> m_runs;
    std::unique_ptr<ListTools> m_listTools;
    std::unique_ptr<Exports> m_exports;
    MailDomainChecker m_mailChecker;
    MailDomainTable m_mailDomains;

    QWidget *m_client = nullptr;
    QWidget *m_footerBand = nullptr;
    QFrame *m_content = nullptr;
    QWidget *m_headerBand = nullptr;
    QFrame *m_commandStrip = nullptr;
    QTreeView *m_resultList = nullptr;
    QLabel *m_statusText = nullptr;
    QPushButton *m_uncheckedButton = nullptr; // shown when a verify left domains unchecked
    QFrame *m_progressPanel = nullptr;
    QWidget *m_progressBody = nullptr;
    QFrame *m_linksPanel = nullptr;
    QLabel *m_processingText = nullptr;
    QLabel *m_progressBar = nullptr;
    QLabel *m_progressText = nullptr;
    bool m_toldSettingsUnwritable = false;
    bool m_closeAgreed = false; // asked already (File > New, the session's end)
    QSortFilterProxyModel *m_shownRows = nullptr; // the result list as the find field leaves it
    QLineEdit *m_findField = nullptr;
    QLabel *m_findCount = nullptr;
    QAction *m_undoAction = nullptr;
    std::optional<RunState::Lists> m_undoLists; // one level
    QString m_undoName;
    std::optional<RunState::Lists> m_beforeMailCheck; // a verify waiting for DNS
};

} // namespace gleanwell
