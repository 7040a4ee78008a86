#include "mainwindow.h"

#include "artwork.h"
#include "addressdialog.h"
#include "failedpagesdialog.h"
#include "uncheckeddomainsdialog.h"
#include "settingsdialog.h"
#include "links.h"
#include "qttoolkit.h"
#include "uiunits.h"
#include "widgets.h"

#include "frontend/counts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDesktopServices>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>

namespace gleanwell {

namespace {

// The file the addresses were kept in when the program was last ended from outside.
constexpr const char *kKeptKey = "kept/file";

// A plain child widget lets its parent show through, so the palette colour appears only with
// autoFillBackground on. The panels need it to hide the list they lie over.
void setBackground(QWidget *w, const QColor &colour)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

void setTextColour(QWidget *w, const QColor &colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// Scaled contents stretch the pixmap to the placed size, so the one 292 x 91 band serves the
// 8655-wide header as well as the 1800-wide "Specify URL" picture. The parent owns the label.
ClickLabel *picture(QWidget *parent, const char *name, const QPixmap &pix, int x, int y, int w, int h)
{
    auto *label = new ClickLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setPixmap(pix);
    label->setScaledContents(true);
    place(label, x, y, w, h);
    return label;
}

// A transparent label sized to its text.
ClickLabel *caption(QWidget *parent, const char *name, const QString &text, int x, int y, const QFont &font,
                    const QColor &colour = QColor())
{
    auto *label = new ClickLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setText(text);
    label->setFont(font);
    // A default-constructed QColor is invalid; the text then keeps the colour of the palette.
    if (colour.isValid())
        setTextColour(label, colour);
    label->move(twips(x), twips(y));
    // The size is taken from the text and font of this moment. Code that changes the text later
    // has to call adjustSize again, as wireState does.
    label->adjustSize();
    return label;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(verdana(9.75, true));
    // The style sheet replaces the native look of the button, so it needs a pressed rule of its
    // own for a click to be visible.
    b->setStyleSheet(QStringLiteral("QPushButton { background: rgb(224,224,224); border: 1px solid rgb(150,150,150); }"
                                    "QPushButton:pressed { background: rgb(200,200,200); }"));
    place(b, x, y, w, h);
    return b;
}

// Sets up a flat, read-only, three-column view of a row model. It serves both the hidden address
// list and the result list; the model stays with the caller.
QTreeView *resultView(QWidget *parent, const char *name, QAbstractItemModel *model)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(QLatin1String(name));
    // The model goes in first: the header has no sections to resize before it knows the columns.
    view->setModel(model);
    view->setRootIsDecorated(false);
    // All rows are one line high. Saying so lets the view measure one row instead of every row,
    // which matters with long lists.
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFont(verdana(8.25));
    // With the last section stretched, its width below would be overridden. The three widths add
    // up to 8440 of the 8655 placed, which leaves 215 for the frame and a scroll bar.
    view->header()->setStretchLastSection(false);
    view->header()->resizeSection(0, twips(3000));
    view->header()->resizeSection(1, twips(4000));
    view->header()->resizeSection(2, twips(1440));
    place(view, 0, 1440, 8655, 4335);
    return view;
}

// The laid-out client area and the sizes of the parts that grow with it.
constexpr int kClientWidth = 8640;
constexpr int kClientHeight = 6315;
// These two repeat the first two widths in resultView, and fitToSize starts from them. Changing
// only one place would make the columns jump at the first resize.
constexpr int kAddressColumnWidth = 3000;
constexpr int kPageColumnWidth = 4000;

} // namespace

// Fills in the services first, then builds the workers that use them, then the widgets, and last
// the connections and the stored size. A service given by the caller is used as it is and stays
// the caller's; one made here is owned by the window.
MainWindow::MainWindow(Services services, QWidget *parent) : QMainWindow(parent), m_services(std::move(services))
{
    if (m_services.toolkit) {
        m_toolkit = m_services.toolkit;
    } else {
        m_ownToolkit = std::make_unique<QtToolkit>(this);
        m_toolkit = m_ownToolkit.get();
    }
    if (!m_services.makeDownloader)
        m_services.makeDownloader = [] { return std::make_unique<PageDownloader>(); };
    if (!m_services.startProgram)
        m_services.startProgram = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_services.settings) {
        // A default QSettings takes its place from the organization and application names, so
        // setUpApplication has to run before a window is made.
        m_ownSettings = std::make_unique<QSettings>();
        m_services.settings = m_ownSettings.get();
    }
    // The own toolkit was made before the settings were chosen, so it gets them now. A toolkit
    // from the caller is left alone.
    if (m_ownToolkit)
        m_ownToolkit->setSettings(m_services.settings);
    m_harvestSettings = HarvestSettings::load(*m_services.settings);

    m_runs = std::make_unique<RunController>(m_state, *m_toolkit, m_services.makeDownloader);
    m_runs->setSettings(m_harvestSettings);
    m_runs->setResumeStore(m_services.settings);
    // Shown once the handler that stopped the run has returned.
    connect(
            m_runs.get(), &RunController::runFailed, this,
            [this](const QString &message) { m_toolkit->messageBox(message); }, Qt::QueuedConnection);
    // The domains a verify left unchecked belong to the list a run clears.
    connect(m_runs.get(), &RunController::started, this, [this] {
        if (m_uncheckedButton)
            m_uncheckedButton->hide();
    });
    m_listTools = std::make_unique<ListTools>(m_state, *m_toolkit);
    // Each answer is recorded in m_mailDomains as it comes in; no row is judged before finished
    // leads to onMailChecked.
    connect(&m_mailChecker, &MailDomainChecker::domainChecked, this,
            [this](const MailDomainResult &result) { m_mailDomains.record(result); });
    connect(&m_mailChecker, &MailDomainChecker::finished, this, &MainWindow::onMailChecked);
    m_exports = std::make_unique<Exports>(m_state, *m_toolkit);

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Gleanwell: Extract Email from URL"));
    setWindowIcon(artwork::windowIcon());

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setBackground(m_client, Qt::white);
    // The client area cannot become smaller than the layout, so fitToSize only has to hand out
    // extra room.
    m_client->setMinimumSize(laidOutSize());
    setCentralWidget(m_client);

    // Back to front: the footer band lies behind the main container.
    m_footerBand = picture(m_client, "footerBand", artwork::band(), 0, 4920, 8745, 1365);
    m_content = new QFrame(m_client);
    m_content->setObjectName(QStringLiteral("contentFrame"));
    setBackground(m_content, Qt::white);
    place(m_content, 0, 0, 8685, 5700);

    // Each part is built in front of the ones before it: the result list
    // covers the bottom row of the command strip, the panels cover both.
    buildHeader(m_content);
    buildCommandStrip(m_content);
    buildLists(m_content);
    buildProgressPanel(m_content);
    buildLinksPanel(m_content);
    buildMenus();
    buildStatusLine();
    // Has to follow the building of the panels and the status line, because it connects signals
    // directly to those widgets.
    wireState();

    // Comes after the building, since the size hints it reads depend on the menu, the client area
    // and the status line.
    restoreSize();

    // Logging out asks as closing does, when the session lets it ask.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!manager.allowsInteraction())
            return;
        // The question is asked while the session manager grants interaction. release gives that
        // up before the answer is acted on, so other programs can ask in their turn.
        const bool agreed = mayClose();
        manager.release();
        if (agreed)
            m_closeAgreed = true;
        else
            manager.cancel();
    });
    // A logout agreed to and then called off by another program leaves the
    // window open: rows that come after it are asked about again.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&m_state.addressRows(), signal, this, [this] { m_closeAgreed = false; });
    connect(&m_state.addressRows(), &QAbstractItemModel::modelReset, this, [this] { m_closeAgreed = false; });

    const QString kept = m_services.settings->value(QLatin1String(kKeptKey)).toString();
    if (!kept.isEmpty()) {
        // The key is removed as soon as it is read, so the next start tells of the file once and
        // later ones do not.
        m_services.settings->remove(QLatin1String(kKeptKey));
        m_state.setStatusText(QString::fromLatin1(kKeptAtEnd).arg(kept));
    }
}

// Writes the rows to a CSV file without asking anything, for an end that comes from outside. An
// empty result has two meanings: with why untouched there was nothing to keep, with why filled the
// write failed. The caller needs both to report correctly.
QString MainWindow::keepUnsavedRows(QString *why)
{
    if (m_state.resultsSaved())
        return QString();
    // The run is stopped first, so the file holds the list as the run left it.
    m_runs->cancel();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString path = QDir(folder).filePath(
            QStringLiteral("unsaved-%1.csv")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"))));
    // The result of mkpath is not looked at here: if the folder cannot be made, the write below
    // fails and gives the reason.
    QDir().mkpath(folder);
    const SaveResult saved = Exports::writeCsvFile(path, m_state.addressRows().rows());
    if (!saved.ok) {
        if (why)
            *why = saved.error;
        return QString();
    }
    // Once the rows are in the file they count as saved, so a mayClose after this does not ask
    // about them.
    m_state.setResultsSaved();
    m_services.settings->setValue(QLatin1String(kKeptKey), path);
    // Written out at once, because the program is about to end and the next start depends on this
    // key.
    m_services.settings->sync();
    return path;
}

QSize MainWindow::laidOutSize()
{
    return QSize(twips(kClientWidth), twips(kClientHeight));
}

// Picks the opening size from the stored one, the size hint and the work area of the primary
// screen, then centres the window. The maximized state is added last, so the window has a normal
// size to return to.
void MainWindow::restoreSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    QSize size = sizeHint();
    const QSize kept = m_services.settings->value(QStringLiteral("window/size")).toSize();
    // A missing or unreadable entry gives an invalid size, and the size hint stays. A stored size
    // below the present minimum is raised to it.
    if (kept.isValid())
        size = kept.expandedTo(minimumSizeHint());
    bool maximized = m_services.settings->value(QStringLiteral("window/maximized")).toBool();
    if (screen) {
        // The frame is not known before the window is shown: a size that
        // leaves no room for a title bar in the work area (one kept on a
        // bigger screen) would put the bar out of reach. Such a window
        // opens maximized, with the laid-out size to return to.
        const QSize room = screen->availableGeometry().size()
                - QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
        // With a work area of 1280 x 720 and a title bar of 30, the room is 1280 x 690. A stored
        // 1200 x 700 is too tall, so the window opens maximized over its size hint.
        if (size.width() > room.width() || size.height() > room.height()) {
            size = sizeHint();
            maximized = true;
        }
        // The minimum is applied after the screen limit and so wins on a screen smaller than the
        // layout.
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(minimumSizeHint());
    }
    centreOnScreen(this, size, screen);
    if (maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

// Called on each resize and state change of the visible window, so the stored values are current
// however the program ends.
void MainWindow::keepSize()
{
    // The size the window has when it is not maximized, for the next start.
    m_services.settings->setValue(QStringLiteral("window/maximized"), isMaximized());
    // A maximized, full-screen or minimized window leaves the stored size alone; the last normal
    // size survives and is used again once the window is restored.
    if (!isMaximized() && !isFullScreen() && !isMinimized())
        m_services.settings->setValue(QStringLiteral("window/size"), size());
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitToSize();
    // Resizes before the window is shown come from setting it up, not from the user, and are not
    // stored.
    if (isVisible())
        keepSize();
}

// Maximizing and restoring are stored here, since a change of state need not come with a resize.
void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isVisible())
        keepSize();
}

void MainWindow::fitColumns()
{
    // The address column takes its share of the room, so that long
    // addresses are not cut while the page column has room to spare.
    const int wider = qMax(0, m_client->width() - twips(kClientWidth));
    const int toAddresses = wider * kAddressColumnWidth / (kAddressColumnWidth + kPageColumnWidth);
    const int address = twips(kAddressColumnWidth) + toAddresses;
    int page = twips(kPageColumnWidth) + wider - toAddresses;
    // The vertical scroll bar's width comes off the page column, so that
    // the columns still fit and no horizontal scroll bar comes for a few
    // pixels.
    QHeaderView *header = m_resultList->header();
    const int room = m_resultList->viewport()->width() - address - header->sectionSize(2);
    if (room < page && room >= twips(kPageColumnWidth) / 2)
        page = room;
    header->resizeSection(0, address);
    header->resizeSection(1, page);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_resultList && watched == m_resultList->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::fitToSize()
{
    if (!m_client || !m_resultList)
        return;
    // What the client area has beyond its laid-out size goes to the result
    // list, its page column and the bands; everything else keeps its place.
    const int wider = qMax(0, m_client->width() - twips(kClientWidth));
    const int taller = qMax(0, m_client->height() - twips(kClientHeight));
    m_footerBand->setGeometry(0, twips(4920) + taller, twips(8745) + wider, twips(1365));
    m_content->resize(twips(8685) + wider, twips(5700) + taller);
    m_headerBand->resize(twips(8655) + wider, m_headerBand->height());
    m_commandStrip->resize(twips(8625) + wider, m_commandStrip->height());
    m_resultList->resize(twips(8655) + wider, twips(4335) + taller);
    fitColumns();
    for (QFrame *panel : {m_progressPanel, m_linksPanel})
        panel->resize(twips(8655) + wider, twips(4815) + taller);
    m_progressBody->move(wider / 2, taller / 2);
}

MainWindow::~MainWindow()
{
    // The run goes first: it may still hold a transfer.
    m_runs.reset();
}

void MainWindow::buildHeader(QWidget *content)
{
    m_headerBand = picture(content, "headerBand", artwork::band(), 0, -600, 8655, 2175);
    caption(content, "titleLabel", QStringLiteral("Gleanwell"), 120, 90, verdana(15.75, true), QColor(192, 192, 192));
    picture(content, "programIcon", artwork::programIcon(64), 2880, 60, 480, 495);
    ClickLabel *contactPicture = picture(content, "contactPicture", artwork::contact(), 5640, 120, 765, 645);
    contactPicture->setToolTip(QStringLiteral("Click here to contact us."));
    contactPicture->setPressedLook(true);
    contactPicture->setCursor(Qt::PointingHandCursor);
    // The links panel is built after the header. The handler reads the member when the click
    // comes, so the pointer must not be captured by value here.
    connect(contactPicture, &ClickLabel::clicked, this, [this] { m_linksPanel->show(); });
    caption(content, "contactLabel", QStringLiteral("Contact"), 5640, 700, verdana(8.25, true), Qt::white);
}

void MainWindow::buildLists(QWidget *content)
{
    QTreeView *addressView = resultView(content, "addressList", &m_state.addressRows());
    addressView->hide(); // the address list is never shown
    // The find field filters what the list shows; the saves read every row.
    m_shownRows = new QSortFilterProxyModel(this);
    m_shownRows->setObjectName(QStringLiteral("shownRows"));
    m_shownRows->setSourceModel(&m_state.resultRows());
    m_shownRows->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_shownRows->setFilterKeyColumn(-1);
    m_resultList = resultView(content, "resultList", m_shownRows);
    m_resultList->viewport()->installEventFilter(this);
    // A click on a header sorts the rows themselves, so the saves write the
    // order shown; a second click reverses it.
    QHeaderView *header = m_resultList->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::sortList);
    // Rows a run adds are in the order found.
    connect(&m_state.resultRows(), &QAbstractItemModel::rowsInserted, this, [this] {
        showSortIndicator(-1, Qt::AscendingOrder);
        m_undoLists.reset();
    });
    connect(m_shownRows, &QAbstractItemModel::rowsInserted, this, &MainWindow::showFindCount);
    connect(m_shownRows, &QAbstractItemModel::rowsRemoved, this, &MainWindow::showFindCount);
    connect(m_shownRows, &QAbstractItemModel::modelReset, this, &MainWindow::showFindCount);
    connect(m_shownRows, &QAbstractItemModel::layoutChanged, this, &MainWindow::showFindCount);
}

// Marks a column, or none for -1, without sorting. Unless the header's signals are blocked,
// setting the indicator would call sortList again.
void MainWindow::showSortIndicator(int column, Qt::SortOrder order)
{
    const QSignalBlocker quiet(m_resultList->header());
    m_resultList->header()->setSortIndicator(column, order);
}

// Answers a click on a header. The rows in the models are sorted, not the proxy, and the work goes
// through listCommand so that it can be undone.
void MainWindow::sortList(int column, Qt::SortOrder order)
{
    if (busy()) {
        // The header has already moved its mark when this is called, so a refused sort has to take
        // the mark away again.
        showSortIndicator(-1, Qt::AscendingOrder);
        m_toolkit->messageBox(QString::fromLatin1(kBusyMessage));
        return;
    }
    if (column < 0)
        return;
    const QString name = m_state.resultRows().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    listCommand(QStringLiteral("Sort"), [this, column, order, name] {
        QVector<ResultRow> shown = m_state.resultRows().rows();
        // The address rows are sorted by the same column and direction as the result rows.
        // keepUnsavedRows writes the address rows, so its file follows the sorted order too.
        QVector<ResultRow> addresses = m_state.addressRows().rows();
        ResultListModel::sortRows(shown, column, order);
        ResultListModel::sortRows(addresses, column, order);
        m_state.resultRows().setRows(std::move(shown));
        m_state.addressRows().setRows(std::move(addresses));
        m_state.setStatusText(
                QStringLiteral("Sorted by %1%2; Ctrl+Z undoes it.")
                        .arg(name, order == Qt::DescendingOrder ? QStringLiteral(", reversed") : QString()));
    });
    // listCommand clears the mark when the lists have changed, so the mark is set after it
    // returns.
    showSortIndicator(column, order);
}

// The text is matched literally: a dot or a plus sign stands for itself.
void MainWindow::findInList(const QString &text)
{
    m_shownRows->setFilterFixedString(text);
    // Called directly because a filter that hides no row gives no row signal, yet the count has to
    // appear.
    showFindCount();
}

void MainWindow::showFindCount()
{
    // The model signals are connected before the status line with its count label is built.
    if (!m_findCount)
        return;
    // The proxy keeps the find text as a pattern, which is empty exactly when nothing is sought.
    // With 40 rows of which 12 match, the label reads "showing 12 of 40"; without a text it is
    // hidden.
    const bool finding = !m_shownRows->filterRegularExpression().pattern().isEmpty();
    m_findCount->setText(finding ? QStringLiteral("showing %1 of %2")
                                           .arg(localThousands(m_shownRows->rowCount()),
                                                localThousands(m_state.resultRows().count()))
                                 : QString());
    m_findCount->setVisible(finding);
}

// Runs a command that may change the lists, with an undo level around it. The lists are copied
// before and compared after, so a command need not report whether it did anything.
void MainWindow::listCommand(const QString &name, const std::function<void()> &command)
{
    RunState::Lists before = m_state.lists();
    command();
    // A command that rebuilds the list (the merge puts the file's lines
    // first) leaves it in no column's order; a sort sets its own.
    if (!(before == m_state.lists()))
        showSortIndicator(-1, Qt::AscendingOrder);
    keepForUndo(name, std::move(before));
}

// Stores the one undo level, replacing the one before. The DNS verify calls it directly, because
// its command ends long after it was started and listCommand cannot wrap it.
void MainWindow::keepForUndo(const QString &name, RunState::Lists before)
{
    // A command that changed nothing (cancelled, nothing to do) leaves the
    // level before it.
    if (before == m_state.lists())
        return;
    m_undoLists = std::move(before);
    m_undoName = name;
    m_undoAction->setText(QStringLiteral("&Undo %1").arg(name));
}

// Puts back the lists saved by keepForUndo and uses the level up; the state undone is not kept, so
// there is no redo.
void MainWindow::undo()
{
    if (!m_undoLists) {
        m_state.setStatusText(QString::fromLatin1(kNothingToUndo));
        return;
    }
    m_state.restoreLists(*std::move(m_undoLists));
    // Moving the value out leaves the optional engaged, so it has to be reset for the next call to
    // find nothing to undo.
    m_undoLists.reset();
    // The order of the restored rows is not recorded, so no column is marked.
    showSortIndicator(-1, Qt::AscendingOrder);
    m_undoAction->setText(QStringLiteral("&Undo"));
    m_state.setStatusText(
            QStringLiteral("Undone: %1. %2 in the list.")
                    .arg(m_undoName, localCounted(m_state.addressRows().count(), "address", "addresses")));
}

// The strip has the same top, 960, as the progress and links panels. Those are built later and
// cover it while they show.
void MainWindow::buildCommandStrip(QWidget *content)
{
    m_commandStrip = new QFrame(content);
    m_commandStrip->setObjectName(QStringLiteral("commandStrip"));
    setBackground(m_commandStrip, QColor(192, 0, 0));
    place(m_commandStrip, 0, 960, 8625, 495);

    // One row describes a picture, its caption and the command both start. The picture's left edge
    // and width and the caption's left edge differ by row; heights and tops are the same for all.
    struct Command
    {
        const char *image;
        const char *label;
        QString text;
        int imageLeft, imageWidth, labelLeft;
        std::function<void()> run;
    };
    const Command commands[] = {
            {"urlListPicture", "urlListLabel", QStringLiteral("URL TEXT Files"), 0, 2055, 240,
             [this] { m_runs->loadUrlList(); }},
            {"specifyUrlPicture", "specifyUrlLabel", QStringLiteral("Specify URL"), 2070, 1800, 2280,
             [this] { specifyUrl(); }},
            {"saveTextPicture", "saveTextLabel", QStringLiteral("Save Text File"), 3885, 2220, 4200,
             [this] { m_exports->saveTextFile(); }},
            {"saveExcelPicture", "saveExcelLabel", QStringLiteral("Save as Excel"), 6120, 2460, 6600,
             [this] { m_exports->saveExcel(); }},
    };
    const QPixmap band = artwork::band();
    QList<ClickLabel *> labels;
    for (const Command &c : commands) {
        // A picture and its caption start the same command.
        ClickLabel *image = picture(m_commandStrip, c.image, band, c.imageLeft, 15, c.imageWidth, 405);
        image->setCursor(Qt::PointingHandCursor);
        // connect stores a copy of the function, so it outlives the local array.
        connect(image, &ClickLabel::clicked, this, c.run);
    }
    // The captions are made in a second pass to lie in front of all the pictures. A click on a
    // caption does not reach the picture under it, so it gets its own connection.
    for (const Command &c : commands) {
        ClickLabel *label = caption(m_commandStrip, c.label, c.text, c.labelLeft, 120, verdana(9.75, true), Qt::white);
        label->setCursor(Qt::PointingHandCursor);
        connect(label, &ClickLabel::clicked, this, c.run);
    }
}

// Builds the panel that covers the list during a run. It starts hidden and is shown and hidden by
// the state's progressVisibleChanged; wireState fills in its texts and its bar.
void MainWindow::buildProgressPanel(QWidget *content)
{
    m_progressPanel = new QFrame(content);
    m_progressPanel->setObjectName(QStringLiteral("progressPanel"));
    setBackground(m_progressPanel, Qt::white);
    place(m_progressPanel, 0, 960, 8655, 4815);
    // What the panel shows keeps its laid-out size and is centred over the
    // list as the window grows.
    m_progressBody = new QWidget(m_progressPanel);
    m_progressBody->setObjectName(QStringLiteral("progressBody"));
    place(m_progressBody, 0, 0, 8655, 4815);

    picture(m_progressBody, "progressArtwork", artwork::panel(), 120, 120, 3600, 3240);
    caption(m_progressBody, "failedUrlsCaption", QStringLiteral("Black Listed URL"), 960, 2760, verdana(8.25),
            Qt::blue);

    auto *waitNotice = new QLabel(
            QStringLiteral("Extracting Email Address from specified URL. It will take some time depends upon your "
                           "Internet Connection Speed."),
            m_progressBody);
    waitNotice->setObjectName(QStringLiteral("waitNotice"));
    waitNotice->setFont(verdana(9.75));
    waitNotice->setWordWrap(true);
    waitNotice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTextColour(waitNotice, Qt::red);
    place(waitNotice, 960, 600, 6735, 600);

    m_processingText = caption(m_progressBody, "processingLabel", QStringLiteral("Label11"), 3780, 1800, verdana(8.25),
                               Qt::blue);
    m_processingText->setAlignment(Qt::AlignCenter);
    m_progressText = caption(m_progressBody, "progressLabel", m_state.progressText(), 960, 2400, verdana(8.25),
                             QColor(0, 128, 0));

    QPushButton *cancel = button(m_progressBody, "cancelButton", QStringLiteral("Cancel"), 2880, 4200, 3015, 375);
    cancel->setToolTip(QStringLiteral("Stops the run (Esc); the addresses found so far stay."));
    connect(cancel, &QPushButton::clicked, this, [this] { m_runs->cancel(); });
    // Escape presses Cancel while the panel shows.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("cancelShortcut"));
    // The three checks are independent, so one key press can clear the find field and stop a run
    // or a mail check as well.
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_findField->hasFocus())
            m_findField->clear();
        if (m_progressPanel->isVisible())
            m_runs->cancel();
        if (m_mailChecker.isRunning())
            m_mailChecker.cancel();
    });

    auto *progressTrack = new QFrame(m_progressBody);
    progressTrack->setObjectName(QStringLiteral("progressTrack"));
    setBackground(progressTrack, Qt::black);
    place(progressTrack, 960, 2160, 6880, 175);
    // The bar is a child of the track, so the track clips it: the bar is 255 high and shows only
    // the track's 175. wireState changes its width alone.
    m_progressBar = new QLabel(progressTrack);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    setBackground(m_progressBar, QColor(0, 128, 0));
    place(m_progressBar, 0, 0, 15, 255);

    auto *failedList = new QListView(m_progressBody);
    failedList->setObjectName(QStringLiteral("failedUrlList"));
    // The list shares the state's model and so shows each failed page as it is added.
    failedList->setModel(&m_state.failedUrls());
    failedList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    failedList->setFont(verdana(9));
    place(failedList, 960, 3000, 6855, 1080);

    m_progressPanel->hide();
}

// Builds the panel behind the "Contact" picture, with the two web addresses as clickable labels.
// It is a child of the content frame, not a dialog, so a run goes on while it shows.
void MainWindow::buildLinksPanel(QWidget *content)
{
    m_linksPanel = new QFrame(content);
    m_linksPanel->setObjectName(QStringLiteral("linksPanel"));
    setBackground(m_linksPanel, Qt::white);
    place(m_linksPanel, 0, 960, 8655, 4815);

    const QColor grey(128, 128, 128);
    caption(m_linksPanel, "contactPageCaption", QStringLiteral("Click here to go to contact us page:"), 600, 2280,
            verdana(8.25), grey);
    caption(m_linksPanel, "homePageCaption", QStringLiteral("Click here to go to home page:"), 600, 1560, verdana(8.25),
            grey);
    QFont linkFont = verdana(8.25);
    linkFont.setUnderline(true);
    // A valid colour is passed to caption here, taken from the window's own palette, so the links
    // follow the desktop's text colour.
    const QColor windowText = palette().color(QPalette::WindowText);
    ClickLabel *home = caption(m_linksPanel, "homePageLink", QString::fromLatin1(links::kHomePage), 3840, 1560,
                               linkFont, windowText);
    ClickLabel *contactLink = caption(m_linksPanel, "contactPageLink", QString::fromLatin1(links::kContactPage), 3840,
                                      2280, linkFont, windowText);
    for (ClickLabel *l : {home, contactLink}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setCursor(Qt::PointingHandCursor);
    }
    connect(home, &ClickLabel::clicked, this, [this] { openLink(QString::fromLatin1(links::kHomePage)); });
    connect(contactLink, &ClickLabel::clicked, this, [this] { openLink(QString::fromLatin1(links::kContactPage)); });

    QPushButton *close = button(m_linksPanel, "closeLinksButton", QStringLiteral("Close"), 3000, 4320, 2295, 375);
    // Close only hides the panel; the next click on the picture shows the same widgets again.
    connect(close, &QPushButton::clicked, m_linksPanel, &QWidget::hide);
    m_linksPanel->hide();
}

// Builds the menus from two small helpers. Each entry states whether it may run during other work,
// so a new entry has to decide this too.
void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    // Keeps the bar inside the window on desktops that would move it to a global menu bar.
    bar->setNativeMenuBar(false);
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    // Entries that start a run, change the list or save it are Refused; those that only look,
    // search, set or leave are Allowed.
    enum class Busy { Refused, Allowed };
    auto entry = [this](QMenu *menu, const char *name, const QString &text, const QKeySequence &keys, Busy busy,
                        std::function<void()> run) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        // The check for running work is made at the moment of the trigger, not when the menu is
        // built. Refused entries pass through menuCommand, the others run at once.
        connect(a, &QAction::triggered, this, [this, run = std::move(run), busy] {
            if (busy == Busy::Refused)
                menuCommand(run);
            else
                run();
        });
    };
    auto separator = [](QMenu *menu, const char *name) { menu->addSeparator()->setObjectName(QLatin1String(name)); };
    auto keys = [](const char *text) { return QKeySequence(QLatin1String(text)); };

    entry(file, "newAction", QStringLiteral("&New"), QKeySequence::New, Busy::Refused, [this] { newCommand(); });
    separator(file, "separator1");
    entry(file, "loadUrlListAction", QStringLiteral("Select &URL list text file"), QKeySequence::Open, Busy::Refused,
          [this] { m_runs->loadUrlList(); });
    entry(file, "specificUrlAction", QStringLiteral("&Search from a specific URL"), keys("Ctrl+U"), Busy::Refused,
          [this] { specifyUrl(); });
    entry(file, "failedPagesAction", QStringLiteral("&Failed Pages..."), keys("Ctrl+Shift+F"), Busy::Allowed,
          [this] { showFailedPages(); });
    separator(file, "separator2");
    entry(file, "tidyAddressesAction", QStringLiteral("&Tidy Addresses"), keys("Ctrl+T"), Busy::Refused,
          [this] { listCommand(QStringLiteral("Tidy Addresses"), [this] { m_listTools->tidyAddresses(); }); });
    entry(file, "removeDuplicatesAction", QStringLiteral("Remove &Duplicates"), keys("Ctrl+D"), Busy::Refused,
          [this] { listCommand(QStringLiteral("Remove Duplicates"), [this] { m_listTools->removeDuplicates(); }); });
    entry(file, "removeDuplicatesExternalAction",
          QStringLiteral("Remove Duplicates Comparing with an &External Source"), keys("Ctrl+Shift+D"), Busy::Refused,
          [this] {
              listCommand(QStringLiteral("Remove Duplicates Comparing with an External Source"),
                          [this] { m_listTools->removeDuplicatesExternal(); });
          });
    separator(file, "separator3");
    entry(file, "saveTextFileAction", QStringLiteral("Save &as text file"), QKeySequence::Save, Busy::Refused,
          [this] { m_exports->saveTextFile(); });
    entry(file, "saveExcelAction", QStringLiteral("Save as Exce&l Sheet"), keys("Ctrl+Shift+S"), Busy::Refused,
          [this] { m_exports->saveExcel(); });
    entry(file, "saveCsvAction", QStringLiteral("Save as &CSV"), keys("Ctrl+Shift+C"), Busy::Refused,
          [this] { m_exports->saveCsv(); });
    separator(file, "separator4");
    entry(file, "verifyEmailAction", QStringLiteral("&Verify Email"), keys("Ctrl+E"), Busy::Refused,
          [this] { verify(false); });
    entry(file, "verifyExistingAction", QStringLiteral("Verify f&rom existing source"), keys("Ctrl+Shift+E"),
          Busy::Refused, [this] { verify(true); });
    separator(file, "separator5");
    entry(file, "settingsAction", QStringLiteral("Settin&gs..."), keys("Ctrl+,"), Busy::Allowed,
          [this] { editSettings(); });
    separator(file, "separator6");
    // Leaving takes the path of the window's close button, so closeEvent and mayClose ask the same
    // questions.
    entry(file, "exitAction", QStringLiteral("E&xit"), keys("Ctrl+Q"), Busy::Allowed, [this] { close(); });

    QMenu *edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    entry(edit, "undoAction", QStringLiteral("&Undo"), QKeySequence::Undo, Busy::Refused, [this] { undo(); });
    // entry returns nothing, so the action is fetched as the last one in the menu. This line has
    // to follow the undo entry directly.
    m_undoAction = edit->actions().constLast();
    // Selecting the old text lets the next key typed replace it.
    entry(edit, "findAction", QStringLiteral("&Find"), QKeySequence::Find, Busy::Allowed, [this] {
        m_findField->setFocus(Qt::ShortcutFocusReason);
        m_findField->selectAll();
    });

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    entry(help, "homePageAction", QStringLiteral("&Homepage"), QKeySequence(), Busy::Allowed,
          [this] { openLink(QString::fromLatin1(links::kHomePage)); });
    entry(help, "contactPageAction", QStringLiteral("&Contact"), QKeySequence(), Busy::Allowed,
          [this] { openLink(QString::fromLatin1(links::kContactPage)); });
}

// The status text takes the stretching space on the left. The permanent widgets stand to its right
// in the order added: unchecked domains, find count, find field.
void MainWindow::buildStatusLine()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("statusLine"));
    m_statusText = new QLabel(bar);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(m_statusText, 1);
    m_uncheckedButton = new QPushButton(QStringLiteral("Unchecked Domains..."), bar);
    m_uncheckedButton->setObjectName(QStringLiteral("uncheckedDomainsButton"));
    m_uncheckedButton->setFlat(true);
    m_uncheckedButton->setToolTip(QStringLiteral("The domains DNS could not be asked about, with the reasons."));
    m_uncheckedButton->hide();
    connect(m_uncheckedButton, &QPushButton::clicked, this, &MainWindow::showUncheckedDomains);
    bar->addPermanentWidget(m_uncheckedButton);
    m_findCount = new QLabel(bar);
    m_findCount->setObjectName(QStringLiteral("findCount"));
    m_findCount->hide();
    bar->addPermanentWidget(m_findCount);
    m_findField = new QLineEdit(bar);
    m_findField->setObjectName(QStringLiteral("findField"));
    m_findField->setPlaceholderText(QStringLiteral("Find (Ctrl+F)"));
    m_findField->setClearButtonEnabled(true);
    m_findField->setToolTip(QStringLiteral("Shows only the rows holding this text; the saves still write every row."));
    m_findField->setMinimumWidth(twips(2400));
    // Filters on every keystroke; clearing the field, by its button or by Escape, shows all rows
    // again.
    connect(m_findField, &QLineEdit::textChanged, this, &MainWindow::findInList);
    bar->addPermanentWidget(m_findField);
}

// Connects the state to the widgets that show it. The flow goes one way, from the state to the
// widgets.
void MainWindow::wireState()
{
    connect(&m_state, &RunState::progressVisibleChanged, m_progressPanel, &QWidget::setVisible);
    connect(&m_state, &RunState::processingTextChanged, this, [this](const QString &text) {
        // Sized to its text, but kept inside the panel: a long address is cut short.
        const int room = m_progressBody->width() - 2 * twips(120);
        // The cut is made in the middle, so both the start and the end of a long address stay
        // readable; the tooltip has all of it.
        const QString shown = m_processingText->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
        m_processingText->setText(shown);
        m_processingText->adjustSize();
        // The label starts at 3780 if it fits there. A longer text moves it left until it ends 120
        // before the right edge, and the outer qMax stops it 120 from the left one.
        const int left = qMin(twips(3780), m_progressBody->width() - twips(120) - m_processingText->width());
        m_processingText->move(qMax(twips(120), left), m_processingText->y());
        m_processingText->setToolTip(text);
    });
    connect(&m_state, &RunState::progressFractionChanged, this, [this](double fraction) {
        // No value means the bar keeps its width. The others are turned into pixels at 15 twips
        // each: 100 twips give 6.67, rounded to 7, and anything below 7.5 twips still shows 1
        // pixel.
        if (const std::optional<double> width = progressBarTwips(fraction))
            m_progressBar->resize(qMax(1, int(std::lround(*width / 15.0))), m_progressBar->height());
    });
    connect(&m_state, &RunState::progressTextChanged, this, [this](const QString &text) {
        m_progressText->setText(text);
        m_progressText->adjustSize();
    });
    connect(&m_state, &RunState::statusTextChanged, m_statusText, &QLabel::setText);
    // A narrow window cuts a long status off; the whole of it shows on hover.
    connect(&m_state, &RunState::statusTextChanged, m_statusText, &QLabel::setToolTip);
}

// The check comes once, before the command; the command is not queued for later but dropped.
void MainWindow::menuCommand(const std::function<void()> &command)
{
    if (busy()) {
        m_toolkit->messageBox(QString::fromLatin1(kBusyMessage));
        return;
    }
    command();
}

// The question about the present results comes before the dialog, so nothing is typed in vain.
void MainWindow::specifyUrl()
{
    if (!mayDiscardResults(m_state, *m_toolkit))
        return;
    // The dialog lives on the stack and exec waits for it, so the window captured by the callback
    // is there for the whole call.
    AddressDialog dialog(
            *m_toolkit,
            [this](const QString &typed, const QString &user, const QString &password) {
                m_runs->extractSingle(typed, user, password);
            },
            this);
    dialog.exec();
}

// Opens the settings without blocking, so a run goes on. The dialog works from the current
// settings, and nothing is taken over unless it is accepted.
void MainWindow::editSettings()
{
    // Modal to the window, without an event loop of its own.
    auto *dialog = new SettingsDialog(m_harvestSettings, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        m_harvestSettings = dialog->settings();
        m_harvestSettings.save(*m_services.settings);
        m_runs->setSettings(m_harvestSettings);
        // Settings that cannot be kept still apply; the user hears it once.
        m_services.settings->sync();
        // status reports the outcome of a write only after sync. The flag keeps the message from
        // coming back with every further change.
        if (m_services.settings->status() != QSettings::NoError && !m_toldSettingsUnwritable) {
            m_toldSettingsUnwritable = true;
            m_toolkit->messageBox(QString::fromLatin1(kSettingsUnwritable).arg(m_services.settings->fileName()));
        }
    });
    dialog->open();
}

// Starts a verify of the list, or of a source file when existing is set. With the mail check off
// it is finished on return; with it on, only the questions are started here and onMailChecked
// completes the work.
void MainWindow::verify(bool existing)
{
    m_uncheckedButton->hide();
    const QString name = existing ? QStringLiteral("Verify from existing source") : QStringLiteral("Verify Email");
    if (!m_harvestSettings.checkMail) {
        listCommand(name, [this, existing] {
            if (existing)
                m_listTools->verifyExisting();
            else
                m_listTools->verifyEmail();
        });
        return;
    }
    QString why;
    // The server is tested before anything is loaded, so a bad setting leaves the list as it was.
    if (!m_mailChecker.setDnsServer(m_harvestSettings.dnsServer, &why)) {
        m_toolkit->messageBox(QStringLiteral("The DNS server %1 cannot be used (%2). Change it in File > Settings.")
                                      .arg(m_harvestSettings.dnsServer, why));
        return;
    }
    // Copied before the source is loaded, so that one undo takes back the loading and the judging
    // together.
    RunState::Lists before = m_state.lists();
    if (existing && !m_listTools->loadExistingSource())
        return;
    // Handed to the member only now: a load that was given up returns above and leaves no state
    // waiting.
    m_beforeMailCheck = std::move(before);
    m_undoName = name;
    // The domains are taken after a possible load and so include those of the loaded rows.
    m_mailDomains = m_listTools->mailDomains();
    // Notes of an earlier verify would otherwise remain, and onMailChecked skips domains that
    // already have one.
    m_state.mailDomainNotes().clear();
    m_state.setStatusText(QStringLiteral("Asking DNS whether %1 receive mail (Esc stops)...")
                                  .arg(localCounted(m_mailDomains.domains().size(), "domain", "domains")));
    // The cursor stays on after this function returns; onMailChecked sets it back, whether the
    // check ended or was stopped.
    m_toolkit->setCursor(Toolkit::Cursor::Wait);
    m_mailChecker.start(m_mailDomains.domains());
}

// Second half of verify, called when the questions are answered or stopped. A stopped check judges
// no row, even if some answers have come in.
void MainWindow::onMailChecked(bool cancelled)
{
    m_toolkit->setCursor(Toolkit::Cursor::Default);
    std::optional<RunState::Lists> before = std::move(m_beforeMailCheck);
    // An optional that was moved from still counts as holding a value, so it is emptied
    // explicitly.
    m_beforeMailCheck.reset();
    if (cancelled) {
        m_state.setStatusText(QStringLiteral("Verify Email stopped: nothing was judged."));
        // The rows of a loaded source stay in the list after a stop, and this makes the loading
        // undoable. Where nothing was loaded the lists are equal and keepForUndo stores nothing.
        if (before)
            keepForUndo(m_undoName, *std::move(before));
        return;
    }
    m_listTools->verifyEmail(&m_mailDomains);
    // Each row's tooltip says why DNS made it InValid, or that it could not ask.
    QHash<QString, QString> &notes = m_state.mailDomainNotes();
    for (const ResultRow &row : m_state.resultRows().rows()) {
        // The last @ is the one before the domain, as a quoted local part may hold others. A row
        // without any @ has no domain to explain.
        const qsizetype at = row.address.lastIndexOf(u'@');
        if (at < 0)
            continue;
        // Notes are kept by domain in lower case, so addresses that differ only in the case of
        // their domain share one note, written for the first of them.
        const QString domain = row.address.mid(at + 1).toLower();
        if (notes.contains(domain))
            continue;
        // No note is made when there is no result for the address, or when the result is not
        // Unchecked and gives no reason.
        if (const std::optional<MailDomainResult> result = m_mailDomains.resultFor(row.address)) {
            if (result->verdict == MailVerdict::Unchecked)
                notes.insert(domain,
                             QStringLiteral("Valid by its form; its domain was not checked (%1)")
                                     .arg(result->detail.isEmpty() ? QStringLiteral("no answer") : result->detail));
            else if (!result->reason().isEmpty())
                notes.insert(domain, result->reason());
        }
    }
    if (before)
        keepForUndo(m_undoName, *std::move(before));
    qsizetype unchecked = 0;
    // domainsWithReason can hold other verdicts too, so only Unchecked ones are counted; the
    // comparison adds 1 or 0.
    for (const MailDomainResult &result : m_mailDomains.domainsWithReason())
        unchecked += result.verdict == MailVerdict::Unchecked;
    if (unchecked > 0) {
        // Appended to the text already in the status line, so this has to come after verifyEmail.
        m_state.setStatusText(m_state.statusText()
                              + QStringLiteral(" %1 could not be asked (their addresses stay Valid).")
                                        .arg(localCounted(unchecked, "domain", "domains")));
        m_uncheckedButton->show();
    }
}

// Shows the results still held in m_mailDomains from the last DNS verify. The dialog deletes
// itself when closed.
void MainWindow::showUncheckedDomains()
{
    auto *dialog = new UncheckedDomainsDialog(m_mailDomains.domainsWithReason(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The dialog copies what it shows, so it may stay open while a run adds to the list of failed
// pages.
void MainWindow::showFailedPages()
{
    auto *dialog = new FailedPagesDialog(m_state.failedUrls(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Starts afresh by starting a second copy of the program and closing this one. Any answer other
// than Yes leaves everything as it is.
void MainWindow::newCommand()
{
    if (m_toolkit->messageBox(QString::fromLatin1(kNewQuestion), Toolkit::Buttons::YesNo) != Toolkit::Answer::Yes)
        return;
    m_services.startProgram(QCoreApplication::applicationFilePath(), {QStringLiteral("--minimized")});
    // The question above already covered the loss of the data, so mayClose must not ask a second
    // time.
    m_closeAgreed = true;
    close();
}

// Passes on the answer of the service that opens the address; with the default it is that of the
// desktop.
bool MainWindow::openLink(const QString &URL)
{
    return m_services.openUrl(QUrl(URL));
}

// Turns a fraction of the run into a bar width in twips. Zero or less gives the resting width, and
// no value tells the caller to leave the bar alone.
std::optional<double> MainWindow::progressBarTwips(double fraction)
{
    if (fraction <= 0)
        return kProgressBarRestTwips;
    // To the hundredth of a twip; a bar that would round to nothing stays as it is.
    const long long hundredths = std::llround(kProgressBarFullTwips * fraction * 100.0);
    // Half a hundredth of a twip is where rounding starts to give 1. Below that the result would
    // be a bar of no width.
    if (hundredths == 0)
        return std::nullopt;
    return double(hundredths) / 100.0;
}

// Decides whether the window may close, asking if needed. With saved results it asks only during a
// run; with unsaved ones it always offers to save. It does not close anything itself, so the
// logout handler can use it too.
bool MainWindow::mayClose()
{
    if (m_closeAgreed)
        return true;
    const bool running = busy();
    if (m_state.resultsSaved()) {
        return !running
                || m_toolkit->messageBox(QString::fromLatin1(kStopAndCloseQuestion), Toolkit::Buttons::YesNo)
                == Toolkit::Answer::Yes;
    }
    // The question names the run when one is active, since closing would then end that as well.
    const QString question = QString::fromLatin1(running ? kCloseDuringRunQuestion : kCloseQuestion);
    switch (m_toolkit->messageBox(question, Toolkit::Buttons::SaveDiscardCancel)) {
    case Toolkit::Answer::Discard:
        return true;
    case Toolkit::Answer::Save:
        // The list saved is the list as the run left it.
        m_runs->cancel();
        if (m_mailChecker.isRunning())
            m_mailChecker.cancel();
        m_exports->saveTextFile();
        // Asks the state, not the save call: a save that did not leave the results marked as saved
        // keeps the window open. The run stays stopped in that case.
        return m_state.resultsSaved();
    default:
        return false;
    }
}

// Every way of closing the window ends here, including Exit and New. Ignoring the event keeps the
// window and the run as they are.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // Closing ends the program, also in the middle of a run.
    m_runs->cancel();
    event->accept();
    // Leaves the event loop explicitly, so the program ends even if another window is still open.
    QCoreApplication::exit(0);
}

} // namespace gleanwell
