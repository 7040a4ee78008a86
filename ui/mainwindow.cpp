#include "mainwindow.h"

#include "artwork.h"
#include "addressdialog.h"
#include "links.h"
#include "qttoolkit.h"
#include "uiunits.h"
#include "widgets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>

namespace gleanwell {

namespace {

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
    if (colour.isValid())
        setTextColour(label, colour);
    label->move(twips(x), twips(y));
    label->adjustSize();
    return label;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(verdana(9.75, true));
    b->setStyleSheet(QStringLiteral("QPushButton { background: rgb(224,224,224); border: 1px solid rgb(150,150,150); }"
                                    "QPushButton:pressed { background: rgb(200,200,200); }"));
    place(b, x, y, w, h);
    return b;
}

QTreeView *resultView(QWidget *parent, const char *name, QAbstractItemModel *model)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFont(verdana(8.25));
    view->header()->setStretchLastSection(false);
    view->header()->resizeSection(0, twips(3000));
    view->header()->resizeSection(1, twips(4000));
    view->header()->resizeSection(2, twips(1440));
    place(view, 0, 1440, 8655, 4335);
    return view;
}

} // namespace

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

    m_runs = std::make_unique<RunController>(m_state, *m_toolkit, m_services.makeDownloader);
    // Shown once the handler that stopped the run has returned.
    connect(
            m_runs.get(), &RunController::runFailed, this,
            [this](const QString &message) { m_toolkit->messageBox(message); }, Qt::QueuedConnection);
    m_listTools = std::make_unique<ListTools>(m_state, *m_toolkit);
    m_exports = std::make_unique<Exports>(m_state, *m_toolkit);

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Gleanwell: Extract Email from URL"));
    setWindowIcon(artwork::windowIcon());

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setBackground(client, Qt::white);
    client->setFixedSize(twips(8640), twips(6315));
    setCentralWidget(client);

    // Back to front: the footer band lies behind the main container.
    picture(client, "footerBand", artwork::band(), 0, 4920, 8745, 1365);
    auto *frame2 = new QFrame(client);
    frame2->setObjectName(QStringLiteral("contentFrame"));
    setBackground(frame2, Qt::white);
    place(frame2, 0, 0, 8685, 5700);

    // Each part is built in front of the ones before it: the result list
    // covers the bottom row of the command strip, the panels cover both.
    buildHeader(frame2);
    buildCommandStrip(frame2);
    buildLists(frame2);
    buildProgressPanel(frame2);
    buildLinksPanel(frame2);
    buildMenus();
    wireState();

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    centreOnScreen(this, sizeHint(), QGuiApplication::primaryScreen());

    m_state.stopRequested = false;
}

MainWindow::~MainWindow()
{
    // The run goes first: it may still hold a transfer.
    m_runs.reset();
}

void MainWindow::buildHeader(QWidget *frame2)
{
    picture(frame2, "headerBand", artwork::band(), 0, -600, 8655, 2175);
    caption(frame2, "titleLabel", QStringLiteral("Gleanwell"), 120, 90, verdana(15.75, true), QColor(192, 192, 192));
    picture(frame2, "programIcon", artwork::programIcon(64), 2880, 60, 480, 495);
    ClickLabel *image12 = picture(frame2, "contactPicture", artwork::contact(), 5640, 120, 765, 645);
    image12->setToolTip(QStringLiteral("Click here to contact us."));
    image12->setPressedLook(true);
    image12->setCursor(Qt::PointingHandCursor);
    connect(image12, &ClickLabel::clicked, this, [this] { m_linksPanel->show(); });
    caption(frame2, "contactLabel", QStringLiteral("Contact"), 5640, 700, verdana(8.25, true), Qt::white);
}

void MainWindow::buildLists(QWidget *frame2)
{
    QTreeView *listView2 = resultView(frame2, "addressList", &m_state.addressRows());
    listView2->hide(); // the address list is never shown
    resultView(frame2, "resultList", &m_state.resultRows());
}

void MainWindow::buildCommandStrip(QWidget *frame2)
{
    auto *picture1 = new QFrame(frame2);
    picture1->setObjectName(QStringLiteral("commandStrip"));
    setBackground(picture1, QColor(192, 0, 0));
    place(picture1, 0, 960, 8625, 495);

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
        ClickLabel *image = picture(picture1, c.image, band, c.imageLeft, 15, c.imageWidth, 405);
        image->setCursor(Qt::PointingHandCursor);
        connect(image, &ClickLabel::clicked, this, c.run);
    }
    for (const Command &c : commands) {
        ClickLabel *label = caption(picture1, c.label, c.text, c.labelLeft, 120, verdana(9.75, true), Qt::white);
        label->setCursor(Qt::PointingHandCursor);
        connect(label, &ClickLabel::clicked, this, c.run);
    }
}

void MainWindow::buildProgressPanel(QWidget *frame2)
{
    m_progressPanel = new QFrame(frame2);
    m_progressPanel->setObjectName(QStringLiteral("progressPanel"));
    setBackground(m_progressPanel, Qt::white);
    place(m_progressPanel, 0, 960, 8655, 4815);

    picture(m_progressPanel, "progressArtwork", artwork::panel(), 120, 120, 3600, 3240);
    caption(m_progressPanel, "failedUrlsCaption", QStringLiteral("Black Listed URL"), 960, 2760, verdana(8.25),
            Qt::blue);

    auto *label8 = new QLabel(
            QStringLiteral("Extracting Email Address from specified URL. It will take some time depends upon your "
                           "Internet Connection Speed."),
            m_progressPanel);
    label8->setObjectName(QStringLiteral("waitNotice"));
    label8->setFont(verdana(9.75));
    label8->setWordWrap(true);
    label8->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTextColour(label8, Qt::red);
    place(label8, 960, 600, 6735, 600);

    m_processingText = caption(m_progressPanel, "processingLabel", QStringLiteral("Label11"), 3780, 1800, verdana(8.25),
                               Qt::blue);
    m_processingText->setAlignment(Qt::AlignCenter);
    m_progressText = caption(m_progressPanel, "progressLabel", m_state.progressText(), 960, 2400, verdana(8.25),
                             QColor(0, 128, 0));

    QPushButton *command1 = button(m_progressPanel, "cancelButton", QStringLiteral("Cancel"), 2880, 4200, 3015, 375);
    connect(command1, &QPushButton::clicked, this, [this] { m_runs->cancel(); });

    auto *picture2 = new QFrame(m_progressPanel);
    picture2->setObjectName(QStringLiteral("progressTrack"));
    setBackground(picture2, Qt::black);
    place(picture2, 960, 2160, 6880, 175);
    m_progressBar = new QLabel(picture2);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    setBackground(m_progressBar, QColor(0, 128, 0));
    place(m_progressBar, 0, 0, 15, 255);

    auto *list2 = new QListView(m_progressPanel);
    list2->setObjectName(QStringLiteral("failedUrlList"));
    list2->setModel(&m_state.failedUrls());
    list2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list2->setFont(verdana(9));
    place(list2, 960, 3000, 6855, 1080);

    m_progressPanel->hide();
}

void MainWindow::buildLinksPanel(QWidget *frame2)
{
    m_linksPanel = new QFrame(frame2);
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

    QPushButton *command2 = button(m_linksPanel, "closeLinksButton", QStringLiteral("Close"), 3000, 4320, 2295, 375);
    connect(command2, &QPushButton::clicked, m_linksPanel, &QWidget::hide);
    m_linksPanel->hide();
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setNativeMenuBar(false);
    QMenu *file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    auto entry = [this](QMenu *menu, const char *name, const QString &text, std::function<void()> run, bool busyCheck) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, run = std::move(run), busyCheck] {
            if (busyCheck)
                menuCommand(run);
            else
                run();
        });
    };
    auto separator = [](QMenu *menu, const char *name) { menu->addSeparator()->setObjectName(QLatin1String(name)); };

    entry(
            file, "newAction", QStringLiteral("New"), [this] { newCommand(); }, true);
    separator(file, "separator1");
    entry(
            file, "loadUrlListAction", QStringLiteral("Select URL list text file"), [this] { m_runs->loadUrlList(); },
            true);
    entry(
            file, "specificUrlAction", QStringLiteral("Search from a specific URL"), [this] { specifyUrl(); }, true);
    separator(file, "separator2");
    entry(
            file, "tidyAddressesAction", QStringLiteral("Tidy Addresses"), [this] { m_listTools->tidyAddresses(); },
            true);
    entry(
            file, "removeDuplicatesAction", QStringLiteral("Remove Duplicates"),
            [this] { m_listTools->removeDuplicates(); }, true);
    entry(
            file, "removeDuplicatesExternalAction",
            QStringLiteral("Remove Duplicates Comparing with an External Source"),
            [this] { m_listTools->removeDuplicatesExternal(); }, true);
    separator(file, "separator3");
    entry(
            file, "saveTextFileAction", QStringLiteral("Save as text file"), [this] { m_exports->saveTextFile(); },
            true);
    entry(
            file, "saveExcelAction", QStringLiteral("Save as Excel Sheet"), [this] { m_exports->saveExcel(); }, true);
    separator(file, "separator4");
    entry(
            file, "verifyEmailAction", QStringLiteral("Verify Email"), [this] { m_listTools->verifyEmail(); }, true);
    entry(
            file, "verifyExistingAction", QStringLiteral("Verify from existing source"),
            [this] { m_listTools->verifyExisting(); }, true);
    separator(file, "separator5");
    entry(
            file, "exitAction", QStringLiteral("Exit"), [this] { close(); }, true);

    QMenu *help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    entry(
            help, "homePageAction", QStringLiteral("Homepage"),
            [this] { openLink(QString::fromLatin1(links::kHomePage)); }, false);
    entry(
            help, "contactPageAction", QStringLiteral("Contact"),
            [this] { openLink(QString::fromLatin1(links::kContactPage)); }, false);
}

void MainWindow::wireState()
{
    connect(&m_state, &RunState::progressVisibleChanged, m_progressPanel, &QWidget::setVisible);
    connect(&m_state, &RunState::processingTextChanged, this, [this](const QString &text) {
        // Sized to its text, but kept inside the panel: a long address is cut short.
        const int room = m_progressPanel->width() - 2 * twips(120);
        const QString shown = m_processingText->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
        m_processingText->setText(shown);
        m_processingText->adjustSize();
        const int left = qMin(twips(3780), m_progressPanel->width() - twips(120) - m_processingText->width());
        m_processingText->move(qMax(twips(120), left), m_processingText->y());
        m_processingText->setToolTip(text);
    });
    connect(&m_state, &RunState::progressFractionChanged, this, [this](double fraction) {
        if (const std::optional<double> width = progressBarTwips(fraction))
            m_progressBar->resize(qMax(1, int(std::lround(*width / 15.0))), m_progressBar->height());
    });
    connect(&m_state, &RunState::progressTextChanged, this, [this](const QString &text) {
        m_progressText->setText(text);
        m_progressText->adjustSize();
    });
}

void MainWindow::menuCommand(const std::function<void()> &command)
{
    if (m_state.running()) {
        m_toolkit->messageBox(QString::fromLatin1(kBusyMessage));
        return;
    }
    command();
}

void MainWindow::specifyUrl()
{
    AddressDialog dialog(
            *m_toolkit, [this](const QString &typed) { m_runs->extractSingle(typed); }, this);
    dialog.exec();
}

void MainWindow::newCommand()
{
    if (m_toolkit->messageBox(QString::fromLatin1(kNewQuestion), Toolkit::Buttons::YesNo) != Toolkit::Answer::Yes)
        return;
    m_services.startProgram(QCoreApplication::applicationFilePath(), {QStringLiteral("--minimized")});
    close();
}

bool MainWindow::openLink(const QString &URL)
{
    return m_services.openUrl(QUrl(URL));
}

std::optional<double> MainWindow::progressBarTwips(double fraction)
{
    if (fraction <= 0)
        return kProgressBarRestTwips;
    // To the hundredth of a twip; a bar that would round to nothing stays as it is.
    const long long hundredths = std::llround(kProgressBarFullTwips * fraction * 100.0);
    if (hundredths == 0)
        return std::nullopt;
    return double(hundredths) / 100.0;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing ends the program at once, also in the middle of a run.
    m_runs->cancel();
    event->accept();
    QCoreApplication::exit(0);
}

} // namespace gleanwell
