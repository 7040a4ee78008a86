#include "support/scriptedtoolkit.h"
#include "support/testhttpserver.h"
#include "ui/mainwindow.h"
#include "ui/addressdialog.h"
#include "ui/widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include "support/testfiles.h"

#include <QtTest>

using namespace gleanwell;

namespace {

const QStringList kFileEntries = {"newAction",
                                  "loadUrlListAction",
                                  "specificUrlAction",
                                  "tidyAddressesAction",
                                  "removeDuplicatesAction",
                                  "removeDuplicatesExternalAction",
                                  "saveTextFileAction",
                                  "saveExcelAction",
                                  "verifyEmailAction",
                                  "verifyExistingAction",
                                  "exitAction"};

// With GLEANWELL_SCREENSHOT_DIR set, saves a picture of the window as the test sees it.
void snapshot(QWidget *window, const QString &name)
{
    const QString dir = qEnvironmentVariable("GLEANWELL_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window->grab().save(QDir(dir).filePath(name + ".png"));
}

void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layoutAtStart();
    void progressBarWidth_data();
    void progressBarWidth();
    void menuTree();
    void busyRuleOnEveryFileEntry();
    void tidyAddressesFromTheMenu();
    void listToolsKeepPagesAndStatuses();
    void dialogBehaviour();
    void dialogOpensFreshEachTime();
    void dialogCentredOnScreenNotOnWindow();
    void newAnsweredNoAndYes();
    void linksPanelAndContactPicture();
    void contactPictureStaysPutWhilePressed();
    void resultListLiesInFrontOfCommandStrip();
    void urlListRunThroughTheWindow();
    void closingDuringRunEndsIt();
    void twoWindowsAtOnce();
    void oddListLinesNeedNoBox();

private:
    template<typename T> T *child(const char *name) { return m_window->findChild<T *>(QLatin1String(name)); }
    QString listFile(const QByteArray &content);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    std::unique_ptr<MainWindow> m_window;
    QList<QPair<QString, QStringList>> m_started;
    QList<QUrl> m_opened;
};

void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_toolkit = std::make_unique<ScriptedToolkit>();
    m_started.clear();
    m_opened.clear();
    MainWindow::Services services;
    services.toolkit = m_toolkit.get();
    services.startProgram = [this](const QString &p, const QStringList &a) {
        m_started.append({p, a});
        return true;
    };
    services.openUrl = [this](const QUrl &u) {
        m_opened.append(u);
        return true;
    };
    m_window = std::make_unique<MainWindow>(services);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup()
{
    m_window.reset();
}

QString TestMainWindow::listFile(const QByteArray &content)
{
    const QString path = m_dir->filePath("list.txt");
    return writeFile(path, content) ? path : QString();
}

void TestMainWindow::layoutAtStart()
{
    QCOMPARE(m_window->windowTitle(), QString("Gleanwell: Extract Email from URL"));
    QCOMPARE(m_window->centralWidget()->size(), QSize(576, 421));
    QVERIFY(!child<QFrame>("progressPanel")->isVisible());
    QVERIFY(!child<QFrame>("linksPanel")->isVisible());
    QCOMPARE(child<QLabel>("progressLabel")->text(), QString("Waiting..."));
    QCOMPARE(child<QLabel>("titleLabel")->text(), QString("Gleanwell"));
    QVERIFY(child<QLabel>("progressBar")->width() <= 1);

    QTreeView *list1 = child<QTreeView>("resultList");
    QVERIFY(list1->isVisible());
    QVERIFY(!child<QTreeView>("addressList")->isVisible());
    QStringList headers;
    for (int c = 0; c < 3; ++c)
        headers << list1->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Email Address (es)", "Url Address (es)", "Status"}));
    QCOMPARE(list1->header()->sectionSize(0), 200);
    QCOMPARE(list1->header()->sectionSize(1), 267);
    QCOMPARE(list1->header()->sectionSize(2), 96);
    QCOMPARE(list1->geometry(), QRect(0, 96, 577, 289));

    for (const char *name : {"urlListLabel", "specifyUrlLabel", "saveTextLabel", "saveExcelLabel"})
        QVERIFY(child<QLabel>(name)->isVisible());
    QCOMPARE(child<QLabel>("urlListLabel")->text(), QString("URL TEXT Files"));
    QCOMPARE(child<QLabel>("saveExcelLabel")->text(), QString("Save as Excel"));
    QCOMPARE(child<QLabel>("contactPicture")->toolTip(), QString("Click here to contact us."));
}

void TestMainWindow::menuTree()
{
    QMenuBar *bar = m_window->menuBar();
    QStringList top;
    for (QAction *a : bar->actions())
        top << a->text();
    QCOMPARE(top, (QStringList{"File", "Help"}));
    QStringList file;
    for (QAction *a : child<QMenu>("fileMenu")->actions())
        file << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(file,
             (QStringList{"New", "-", "Select URL list text file", "Search from a specific URL", "-", "Tidy Addresses",
                          "Remove Duplicates", "Remove Duplicates Comparing with an External Source", "-",
                          "Save as text file", "Save as Excel Sheet", "-", "Verify Email",
                          "Verify from existing source", "-", "Exit"}));
    QStringList help;
    for (QAction *a : child<QMenu>("helpMenu")->actions())
        help << a->text();
    QCOMPARE(help, (QStringList{"Homepage", "Contact"}));
    for (QAction *a : child<QMenu>("fileMenu")->actions())
        QVERIFY(a->shortcut().isEmpty());
}

void TestMainWindow::busyRuleOnEveryFileEntry()
{
    m_window->state().addressRows().appendRows({ResultRow::full("a@x.org", "u", "Succeeded")});
    m_window->state().resultRows().appendRows({ResultRow::full("a@x.org", "u", "Succeeded")});
    m_window->state().setProgressVisible(true);
    m_toolkit->questionAnswers << Toolkit::Answer::Yes;
    for (const QString &name : kFileEntries)
        m_window->findChild<QAction *>(name)->trigger();
    QCOMPARE(m_toolkit->messages,
             QStringList(kFileEntries.size(), "A process is running. Please stop it and try again."));
    QVERIFY(m_toolkit->openFilters.isEmpty());
    QVERIFY(m_toolkit->saveFilters.isEmpty());
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->state().resultRows().count(), 1);
    QCOMPARE(m_window->state().resultRows().row(1).status, QString("Succeeded"));

    // Help still works while busy.
    m_window->findChild<QAction *>("homePageAction")->trigger();
    m_window->findChild<QAction *>("contactPageAction")->trigger();
    QCOMPARE(m_opened,
             (QList<QUrl>{QUrl("https://www.example.org/gleanwell/"),
                          QUrl("https://www.example.org/gleanwell/contact/")}));
    QCOMPARE(m_toolkit->messages.size(), kFileEntries.size());
}

void TestMainWindow::tidyAddressesFromTheMenu()
{
    const ResultRow failed = ResultRow::full("No Email Address Found", "http://none/", "Failed");
    const QVector<ResultRow> words = {ResultRow::full("&#60;a@x.org&#62;,b@x.org", "http://p/", "Succeeded"),
                                      ResultRow::full("checkout@v4", "http://p/", "Succeeded")};
    m_window->state().resultRows().setRows({words.at(0), failed, words.at(1)});
    m_window->state().addressRows().setRows(words);
    m_window->findChild<QAction *>("tidyAddressesAction")->trigger();
    QCOMPARE(m_toolkit->messages, QStringList{"Tidy Addresses kept 2 addresses and removed 1 entry."});
    QTreeView *view = child<QTreeView>("resultList");
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        shown << view->model()->index(row, 0).data().toString() + " " + view->model()->index(row, 1).data().toString();
    QCOMPARE(shown, (QStringList{"a@x.org http://p/", "b@x.org http://p/", "No Email Address Found http://none/"}));
    QCOMPARE(m_window->state().addressRows().count(), 2);
    QCOMPARE(m_toolkit->cursor, Toolkit::Cursor::Default);
}

void TestMainWindow::listToolsKeepPagesAndStatuses()
{
    auto found = [](const char *address, const char *url) { return ResultRow::full(address, url, "Succeeded"); };
    const QVector<ResultRow> words = {found("a@x.org", "http://p/"), found("bad@x", "http://p/"),
                                      found("A@X.ORG", "http://q/"), found("b@y.org", "http://q/")};
    m_window->state().resultRows().setRows(
            {words.at(0), ResultRow::failedPage("http://none/"), words.at(1), words.at(2), words.at(3)});
    m_window->state().addressRows().setRows(words);
    QTreeView *view = child<QTreeView>("resultList");
    auto shown = [view] {
        QStringList rows;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            QStringList columns;
            for (int column = 0; column < 3; ++column)
                columns << view->model()->index(row, column).data().toString();
            rows << columns.join(" | ");
        }
        return rows;
    };
    auto trigger = [this](const char *action) { m_window->findChild<QAction *>(action)->trigger(); };

    // Each address's first row stays, page and status with it.
    trigger("removeDuplicatesAction");
    QCOMPARE(shown(),
             (QStringList{"a@x.org | http://p/ | Succeeded", "bad@x | http://p/ | Succeeded",
                          "b@y.org | http://q/ | Succeeded"}));

    // The file's lines first, without page or status; the harvested rows keep theirs.
    m_toolkit->openAnswers << listFile("B@Y.ORG\r\nnew@z.org\r\n");
    trigger("removeDuplicatesExternalAction");
    QCOMPARE(shown(),
             (QStringList{"B@Y.ORG |  | ", "new@z.org |  | ", "a@x.org | http://p/ | Succeeded",
                          "bad@x | http://p/ | Succeeded"}));

    // The verdict becomes the status; the page stays.
    trigger("verifyEmailAction");
    QCOMPARE(shown(),
             (QStringList{"B@Y.ORG |  | Valid", "new@z.org |  | Valid", "a@x.org | http://p/ | Valid",
                          "bad@x | http://p/ | InValid"}));
    QCOMPARE(m_window->state().addressRows().count(), 3);

    m_toolkit->openAnswers << listFile("you@example.org\r\nteam@tokio.rs\r\n");
    trigger("verifyExistingAction");
    QCOMPARE(shown(), (QStringList{"you@example.org |  | InValid", "team@tokio.rs |  | Valid"}));
    QCOMPARE(m_toolkit->messages,
             (QStringList{"Here is the list of all valid email address.",
                          "Here is the list of all valid email address."}));
}

void TestMainWindow::dialogBehaviour()
{
    QStringList extracted;
    AddressDialog dialog(*m_toolkit, [&extracted](const QString &t) { extracted << t; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *check = dialog.findChild<QCheckBox *>("credentialsCheck");
    auto *user = dialog.findChild<QLineEdit *>("userNameEdit");
    auto *password = dialog.findChild<QLineEdit *>("passwordEdit");
    auto *address = dialog.findChild<QLineEdit *>("urlEdit");
    QCOMPARE(dialog.windowTitle(), QString("Gleanwell: Specific URL Address..."));
    QCOMPARE(dialog.size(), QSize(479, 189));
    QVERIFY(check->hasFocus());
    QVERIFY(!user->isEnabled() && !password->isEnabled());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    snapshot(&dialog, "dialog");

    // Tab order: Check1, Text3, Text2, Text1, Cancel, Ok.
    QCOMPARE(check->nextInFocusChain(), static_cast<QWidget *>(address));

    click(check);
    QVERIFY(user->isEnabled() && password->isEnabled());
    QVERIFY(user->hasFocus());
    user->setText("someone");
    click(check);
    QVERIFY(!user->isEnabled() && !password->isEnabled());
    QCOMPARE(user->text(), QString("someone"));
    QVERIFY(address->hasFocus());

    click(dialog.findChild<QPushButton *>("okButton"));
    QCOMPARE(m_toolkit->messages, QStringList{"No URL Address Inputted."});
    QVERIFY(dialog.isVisible());
    QVERIFY(extracted.isEmpty());

    QTest::keyClick(address, Qt::Key_Return); // no default button
    QVERIFY(dialog.isVisible());
    address->setText("  ");
    click(dialog.findChild<QPushButton *>("okButton"));
    QCOMPARE(extracted, QStringList{"  "});
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void TestMainWindow::dialogOpensFreshEachTime()
{
    int openings = 0;
    auto fillAndCancel = [this, &openings] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        ++openings;
        auto *check = modal->findChild<QCheckBox *>("credentialsCheck");
        auto *address = modal->findChild<QLineEdit *>("urlEdit");
        QVERIFY(!check->isChecked());
        QVERIFY(address->text().isEmpty());
        QVERIFY(!modal->findChild<QLineEdit *>("userNameEdit")->isEnabled());
        check->click();
        address->setText("example.org");
        modal->findChild<QPushButton *>("cancelButton")->click();
    };
    QTimer::singleShot(0, this, fillAndCancel);
    click(child<QLabel>("specifyUrlLabel"));
    QTimer::singleShot(0, this, fillAndCancel);
    m_window->findChild<QAction *>("specificUrlAction")->trigger();
    QTimer::singleShot(0, this, fillAndCancel);
    click(child<QLabel>("specifyUrlPicture"));
    QCOMPARE(openings, 3);
    QCOMPARE(m_window->engine().progress().started, 0); // nothing was started
}

void TestMainWindow::dialogCentredOnScreenNotOnWindow()
{
    QScreen *screen = m_window->screen();
    const QRect area = screen->availableGeometry();
    m_window->move(area.topLeft());
    QTRY_COMPARE(m_window->frameGeometry().topLeft(), area.topLeft());

    QRect placed;
    QSize inside;
    QWidget *owner = nullptr;
    QTimer::singleShot(0, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        placed = modal->frameGeometry(); // as the user sees it: title bar and border too
        inside = modal->size();
        owner = modal->parentWidget();
        modal->findChild<QPushButton *>("cancelButton")->click();
    });
    click(child<QLabel>("specifyUrlLabel"));
    QCOMPARE(owner, m_window.get()); // still modal to the main window
    QCOMPARE(inside, QSize(479, 189));
    QCOMPARE(placed.center(), area.center());
    QVERIFY(m_window->frameGeometry().center() != area.center());
}

void TestMainWindow::newAnsweredNoAndYes()
{
    m_window->state().resultRows().appendRow("kept");
    m_toolkit->questionAnswers << Toolkit::Answer::No << Toolkit::Answer::Yes;
    m_window->findChild<QAction *>("newAction")->trigger();
    QCOMPARE(m_toolkit->messages, QStringList{"Any data available will be lost. Are you sure?"});
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->state().resultRows().count(), 1);

    m_window->findChild<QAction *>("newAction")->trigger();
    QCOMPARE(m_started.size(), 1);
    QCOMPARE(m_started.at(0).first, QCoreApplication::applicationFilePath());
    QCOMPARE(m_started.at(0).second, QStringList{"--minimized"});
    QVERIFY(!m_window->isVisible());
}

void TestMainWindow::linksPanelAndContactPicture()
{
    auto *image12 = child<QLabel>("contactPicture");
    auto *frame6 = child<QFrame>("linksPanel");
    auto *contact = qobject_cast<ClickLabel *>(image12);
    QVERIFY(contact);
    QTest::mousePress(image12, Qt::RightButton, {}, image12->rect().center());
    QVERIFY(contact->pressedBorderShown());
    QTest::mouseRelease(image12, Qt::RightButton, {}, image12->rect().center());
    QVERIFY(!contact->pressedBorderShown());
    QVERIFY(frame6->isVisible());
    click(image12);
    QVERIFY(frame6->isVisible());
    snapshot(m_window.get(), "links-panel");
    QCOMPARE(child<QLabel>("homePageLink")->text(), QString("https://www.example.org/gleanwell/"));
    QCOMPARE(child<QLabel>("homePageCaption")->text(), QString("Click here to go to home page:"));
    click(child<QLabel>("homePageLink"));
    click(child<QLabel>("contactPageLink"));
    QCOMPARE(m_opened,
             (QList<QUrl>{QUrl("https://www.example.org/gleanwell/"),
                          QUrl("https://www.example.org/gleanwell/contact/")}));
    click(frame6->findChild<QPushButton *>("closeLinksButton"));
    QVERIFY(!frame6->isVisible());
    QVERIFY(!m_window->state().running());
}

void TestMainWindow::contactPictureStaysPutWhilePressed()
{
    auto *image12 = child<QLabel>("contactPicture");
    const QImage released = image12->grab().toImage();
    QTest::mousePress(image12, Qt::LeftButton, {}, image12->rect().center());
    const QImage pressed = image12->grab().toImage();
    QTest::mouseRelease(image12, Qt::LeftButton, {}, image12->rect().center());
    QCOMPARE(image12->grab().toImage(), released);

    // Only the border lines differ: the picture's own pixels stay where they
    // are, and the lines lie over its outermost rows and columns.
    QCOMPARE(pressed.size(), released.size());
    const int w = pressed.width();
    const int h = pressed.height();
    QCOMPARE(QSize(w, h), QSize(51, 43));
    const QRgb line = image12->palette().color(QPalette::WindowText).rgba();
    int insideChanged = 0;
    int borderNotLine = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                borderNotLine += pressed.pixel(x, y) != line;
            else
                insideChanged += pressed.pixel(x, y) != released.pixel(x, y);
        }
    }
    QCOMPARE(insideChanged, 0);
    QCOMPARE(borderNotLine, 0);
}

void TestMainWindow::resultListLiesInFrontOfCommandStrip()
{
    QTreeView *list = child<QTreeView>("resultList");
    QWidget *strip = child<QWidget>("commandStrip");
    QWidget *container = list->parentWidget();
    QCOMPARE(strip->parentWidget(), container);
    const int top = list->y();
    QVERIFY(strip->geometry().bottom() >= top); // they overlap in that row

    // The list's top row of pixels belongs to the list wherever the strip lies under it.
    const QImage shown = container->grab().toImage();
    const QRgb stripRed = QColor(192, 0, 0).rgb();
    for (int x = strip->x(); x <= strip->geometry().right(); ++x) {
        QWidget *hit = container->childAt(x, top);
        QVERIFY2(hit == list || list->isAncestorOf(hit), qPrintable(QString("x = %1").arg(x)));
        QVERIFY2(shown.pixel(x, top) != stripRed, qPrintable(QString("x = %1").arg(x)));
    }
    const QObjectList siblings = container->children();
    QVERIFY(siblings.indexOf(list) > siblings.indexOf(strip));
}

void TestMainWindow::urlListRunThroughTheWindow()
{
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org two@a.org</p>\n"));
    });
    server.route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    m_toolkit->openAnswers << listFile(server.url("/a").toUtf8() + "\n" + server.url("/stall").toUtf8() + "\n"
                                       + server.url("/a").toUtf8() + "\n");
    QTreeView *view = child<QTreeView>("resultList");
    bool panelSeen = false;
    QStringList busyAnswers;
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    connect(&m_window->engine(), &HarvestEngine::pageProgress, this, [&](qsizetype index) {
        if (index != 1)
            return;
        QMetaObject::invokeMethod(
                this,
                [&] {
                    panelSeen = child<QFrame>("progressPanel")->isVisible();
                    m_window->runs().onProgress(420, 1000);
                    snapshot(m_window.get(), "progress-panel");
                    // A menu command during the run is refused; then Cancel.
                    m_window->findChild<QAction *>("removeDuplicatesAction")->trigger();
                    busyAnswers = m_toolkit->messages;
                    QVERIFY(child<QLabel>("processingLabel")->text().startsWith("Processing: "));
                    click(child<QFrame>("progressPanel")->findChild<QPushButton *>("cancelButton"));
                },
                Qt::QueuedConnection);
    });
    click(child<QLabel>("urlListLabel"));
    // Polled: File > New has asked the application to quit, so no event
    // loop of the test's own would run.
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY(panelSeen);
    QCOMPARE(busyAnswers, QStringList{"A process is running. Please stop it and try again."});
    QVERIFY(!child<QFrame>("progressPanel")->isVisible());
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString("one@a.org"));
    QCOMPARE(view->model()->index(1, 2).data().toString(), QString("Succeeded"));
    QCOMPARE(server.hits("/a"), 1); // the third entry was not visited
    snapshot(m_window.get(), "after-cancel");
}

void TestMainWindow::closingDuringRunEndsIt()
{
    TestHttpServer server;
    server.route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        c.waitForRelease();
    });
    m_toolkit->openAnswers << listFile(server.url("/stall").toUtf8() + "\n" + server.url("/stall").toUtf8() + "\n");
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    connect(&m_window->engine(), &HarvestEngine::pageProgress, this, [this] {
        QMetaObject::invokeMethod(
                this, [this] { m_window->close(); }, Qt::QueuedConnection);
    });
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    // Polled: File > New has asked the application to quit, so no event
    // loop of the test's own would run.
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->engine().isRunning());
    QVERIFY(m_toolkit->messages.isEmpty());
    QCOMPARE(server.hits("/stall"), 1);
}

void TestMainWindow::twoWindowsAtOnce()
{
    // Two windows harvest lists of many pages from the same sites at once:
    // each row stays under its own page, and neither sees the other's.
    TestHttpServer first("127.0.0.1");
    TestHttpServer second("127.0.0.2");
    QByteArray listA, listB;
    for (int i = 0; i < 30; ++i) {
        for (TestHttpServer *server : {&first, &second}) {
            const std::string path = "/p" + std::to_string(i);
            server->route(path, [path](const std::string &, TestHttpServer::Connection &c) {
                c.send(TestHttpServer::response(200,
                                                "<p>at" + path.substr(1) + "@x.org " + std::string(20000, 'x') + " also"
                                                        + path.substr(1) + "@y.org</p>\n"));
            });
            (server == &first ? listA : listB) += server->url(path).toUtf8() + "\n";
        }
    }
    listA += listB; // the first window has both sites, the second only the second
    ScriptedToolkit otherToolkit;
    MainWindow::Services services;
    services.toolkit = &otherToolkit;
    MainWindow other(services);
    QSignalSpy doneA(&m_window->runs(), &RunController::finished);
    QSignalSpy doneB(&other.runs(), &RunController::finished);
    QVERIFY(m_window->runs().runUrlListFile(listFile(listA)));
    const QString pathB = m_dir->filePath("other.txt");
    QVERIFY(writeFile(pathB, listB));
    QVERIFY(other.runs().runUrlListFile(pathB));
    QTRY_VERIFY_WITH_TIMEOUT(!doneA.isEmpty() && !doneB.isEmpty(), 60000);
    for (MainWindow *window : {m_window.get(), &other}) {
        const QVector<ResultRow> &rows = window->state().resultRows().rows();
        QCOMPARE(rows.size(), window == &other ? 60 : 120);
        for (const ResultRow &row : rows) {
            // "atp7@x.org" came from a page ".../p7".
            const QString page = row.url.section(u'/', -1);
            QVERIFY2(row.address == "at" + page + "@x.org" || row.address == "also" + page + "@y.org",
                     qPrintable(row.address + " under " + row.url));
        }
        QCOMPARE(window->state().failedUrls().rowCount(), 0);
    }
}

void TestMainWindow::oddListLinesNeedNoBox()
{
    // Blank lines and comments are skipped; an ftp line and a line without a
    // host are failed pages with their reasons; no box stops the run.
    TestHttpServer server;
    server.route("/a", [](const std::string &, TestHttpServer::Connection &c) {
        c.send(TestHttpServer::response(200, "<p>one@a.org</p>\n"));
    });
    m_toolkit->openAnswers << listFile("# sites\n\n" + server.url("/a").toUtf8()
                                       + "\n   \nftp://127.0.0.1/f\nhttp://\n");
    QSignalSpy runEnded(&m_window->runs(), &RunController::finished);
    m_window->findChild<QAction *>("loadUrlListAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!runEnded.isEmpty(), 30000);
    QCOMPARE(m_toolkit->errorBoxes.size(), 0);
    QCOMPARE(m_toolkit->messages, QStringList{});
    const FailedUrlModel &failed = m_window->state().failedUrls();
    QCOMPARE(failed.stringList(), (QStringList{"ftp://127.0.0.1/f", "http://"}));
    QCOMPARE(failed.index(0).data(Qt::ToolTipRole).toString(), QString("unsupported scheme \"ftp\""));
    QCOMPARE(failed.index(1).data(Qt::ToolTipRole).toString(), QString("The URL has no host name"));
    QTreeView *view = child<QTreeView>("resultList");
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString("one@a.org"));
    QCOMPARE(view->model()->index(1, 0).data().toString(), QString("No Email Address Found"));
    QCOMPARE(view->model()->index(1, 1).data().toString(), QString("ftp://127.0.0.1/f"));
}

void TestMainWindow::progressBarWidth_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("twips"); // -1: the bar does not move
    QTest::newRow("at rest") << 0.0 << 15.0;
    QTest::newRow("a quarter") << 0.25 << 1713.75;
    QTest::newRow("a third") << 1.0 / 3 << 2285.0;
    QTest::newRow("too small to move") << 1e-8 << -1.0;
    QTest::newRow("half") << 0.5 << 3427.5;
    QTest::newRow("all") << 1.0 << 6855.0;
}

void TestMainWindow::progressBarWidth()
{
    QFETCH(double, fraction);
    QFETCH(double, twips);
    const std::optional<double> width = MainWindow::progressBarTwips(fraction);
    QCOMPARE(width.value_or(-1.0), twips);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
